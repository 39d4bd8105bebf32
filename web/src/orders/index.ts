// The order data layer: records and money rules, signed operations and the outbox facade, the
// mirroring server client, orders made without the server, the operations engine, the window-side
// outbox sender, grants and manager approval. The frame builds each service from its factory.
export * from './records';
export * from './ids';
export * from './canonical';
export * from './envelope';
export * from './outbox';
export * from './mirroring';
export * from './offline';
export * from './engine';
export * from './sender';
export * from './permissions';
export * from './approval';
export { ApprovalDialog, type ApprovalDeps, type ApprovalDialogProps } from './approval-dialog';
export { exposeTillServices } from './automation';
export * from './refs';
