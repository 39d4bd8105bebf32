// The guests' requests and calls from the tables' QR menus: records, rules, the session's watcher,
// the request service, the panel of a table and the alerts dialog of a free table.
export * from './records';
export * from './rules';
export * from './watcher';
export * from './backend';
export { GuestPanel, AlertsDialog, type GuestPanelProps, type AlertsDialogProps } from './panel';
export { useGuestAlerts } from './shell';
