// Languages, dictionaries, formatters and wall-clock time of the page.
export * from './language';
export * from './texts';
export * from './format';
export * from './time';
export * from './kit-texts';
export { kazakhTableNo } from './dict/common';
export type { Dictionary } from './dictionaries';
export * from './zones';
