// The page log.
export * from './log';
export { formatLogMessage, describeError } from './format';
export { maskLogText, maskLogValue, isSensitiveKey } from './mask';
