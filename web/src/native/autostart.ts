// Start-at-login calls over the shell's start-at-login commands; loaded on first use.
type Call = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export async function isEnabled(call: Call): Promise<boolean> {
  return (await call('plugin:autostart|is_enabled')) === true;
}
export async function enable(call: Call): Promise<void> {
  await call('plugin:autostart|enable');
}
export async function disable(call: Call): Promise<void> {
  await call('plugin:autostart|disable');
}
