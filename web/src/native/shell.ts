// The application shell's page interface: the object the desktop shell installs as
// window.__till before any page script runs. Outside the application the object is absent and
// the page runs on its browser fallback.

export type Unlisten = () => void;

export interface TillShell {
  // Runs a named command; resolves with its answer, rejects with the failure value exactly as the
  // native side wrote it (a text, or an AppError object).
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Runs a command whose input is a raw body (photo_put) with request headers.
  invokeRaw(command: string, headers: Record<string, string>, body: Uint8Array): Promise<unknown>;
  // Subscribes to a named event; the handler receives the payload alone.
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  // Registers a channel callback; answers its reference text "__CHANNEL__:<n>".
  channel(onMessage: (message: unknown) => void): string;
  // The boot snapshot the shell asked for as the document started (the answer of one
  // boot_snapshot call), once; null when it asked for none or it was taken already.
  takeBootSnapshot?(): Promise<unknown> | null;
}

declare global {
  interface Window {
    __till?: TillShell;
  }
}

export function shell(): TillShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__till;
}

// True when the page is hosted by the application shell; read once when the page loads.
export const insideApp: boolean = shell() !== undefined;
