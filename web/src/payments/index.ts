// Payments: the payment screen, the money request keys and the dialogs that take an order out of
// the normal flow (refund, cancel, reject).
export { OrderSummaryAlone, PaymentScreen, type PaymentDraft, type PaymentScreenProps } from './payment-screen';
export { RequestKeys, type HeldAttempt } from './request-keys';
export * from './rules';
export * from './reasons';
export { RefundDialog, CancelDialog, RejectDialog, type RefundTarget, type RefundDialogProps, type CancelDialogProps, type RejectDialogProps } from './dialogs';
export { useOrderExits, useApprovalDeps, exitFailureText, type OrderExits, type OrderExitsOptions } from './order-exits';
