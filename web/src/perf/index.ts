// The performance recorder and its timing utilities.
export * from './recorder';
export * from './utilities';
export * from './screen-mark';
export * from './cart-marks';
