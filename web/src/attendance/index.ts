// Staff attendance: the QR code at the till that staff scan to mark arrival and departure, its
// records and rules, the provider above the phase router and the screen (loaded on demand from
// ./screen, not from here).
export * from './records';
export * from './rules';
export * from './code-loop';
export * from './service';
export * from './context';
