// Paper documents and window printing: what the page frame and the screens use.
export * from './layout';
export * from './formatters';
export * from './templates';
export * from './kitchen';
export * from './guest';
export * from './shift-report';
export * from './views';
export * from './samples';
export * from './store';
export * from './routing';
export * from './services';
export * from './loop';
export * from './context';
export { readTicketData } from './ticket-record';
export { PAPER } from './paper-texts';
