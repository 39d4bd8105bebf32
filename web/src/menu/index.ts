export * from './model';
export * from './draft';
export * from './loader';
export * from './panel';
