// Failure forms of native commands: most fail with a text, the pairing, request-proxy and
// heartbeat commands with an AppError {kind, message}.

export type AppErrorKind =
  | 'timeout'
  | 'dns'
  | 'tls'
  | 'connect'
  | 'other'
  | 'not_paired'
  | 'device_unauthorized'
  | 'refused'
  | 'store'
  | 'stuck';

export interface AppError {
  kind: AppErrorKind | string;
  message: string;
}

export function isAppError(value: unknown): value is AppError {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.kind === 'string' && typeof v.message === 'string';
}

// Any failure value as an Error: an Error passes unchanged, anything else becomes an Error whose
// message is the value as text.
export function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  if (typeof failure === 'string') return new Error(failure);
  if (isAppError(failure)) return new Error(failure.message);
  try {
    return new Error(JSON.stringify(failure));
  } catch {
    return new Error(String(failure));
  }
}

// A failure of device_pair, net_request or heartbeat_extras: an AppError passes unchanged, any
// other failure becomes kind "other" with the failure's text.
export function asAppError(failure: unknown): AppError {
  if (isAppError(failure)) return failure;
  return { kind: 'other', message: asError(failure).message };
}
