// The settings screen (loaded on first use, in a chunk of its own).
export { SettingsView, type SettingsViewProps } from './view';
