// The till's cash shift: records, the shift service and its offline wrapper, the shift state of
// the main shell and the rules the money screens share.
export * from './records';
export * from './rules';
export * from './backend';
export * from './context';
export * from './banner';
