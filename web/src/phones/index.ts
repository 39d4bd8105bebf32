// Waiter phones: the phone login window opened from the person menu, its provider above the
// phase router, and the list of phones working at the location ("#phones").
export * from './records';
export * from './rules';
export * from './invite';
export * from './invite-provider';
export * from './invite-window';
export * from './person-menu';
export * from './screen';
