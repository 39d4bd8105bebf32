// The crash boundary of the screens: a render error below it is logged and shows a full-window
// notice whose button mounts the screens anew, while the providers above keep their state.
import { Component, useSyncExternalStore, type ErrorInfo, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import { logError } from '../log';
import { Button } from '../kit';

/** The log line of a crash: error name and message, and where it happened (the first six lines
 * of the component stack). */
export function crashLogLine(error: unknown, componentStack: string | null | undefined): { message: string; where?: string } {
  const e = error instanceof Error ? error : new Error(String(error));
  const lines = (componentStack ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .slice(0, 6);
  const message = `the screen crashed: ${e.name}: ${e.message}`;
  return lines.length > 0 ? { message, where: lines.join(' | ') } : { message };
}

type Props = { children: ReactNode; log?: (message: string, detail?: unknown) => void };
type State = { error: unknown; generation: number };

export class ScreenErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('unknown') };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    crashMessage = null;
    const line = crashLogLine(error, info.componentStack);
    const log = this.props.log ?? ((m: string, d?: unknown) => logError('screen', m, d));
    log(line.message, line.where !== undefined ? { where: line.where } : undefined);
  }

  restart = () => this.setState((s) => ({ error: null, generation: s.generation + 1 }));

  override render() {
    if (this.state.error !== null) return <CrashView onRestart={this.restart} />;
    return <CrashGeneration key={this.state.generation}>{this.props.children}</CrashGeneration>;
  }
}

function CrashGeneration({ children }: { children: ReactNode }) {
  return (
    <>
      <CrashProbe />
      {children}
    </>
  );
}

function CrashView({ onRestart }: { onRestart: () => void }) {
  const t = useTexts();
  return (
    <div data-screen="crash" role="alert" className="flex h-full flex-col items-center justify-center gap-stack-md bg-bg p-page-safe text-center">
      <h1 className="text-title font-semibold text-fg">{t.app.crash.title}</h1>
      <p className="max-w-auth text-body text-fg-muted">{t.app.crash.text}</p>
      <Button onClick={onRestart} data-testid="crash-restart">
        {t.app.crash.restart}
      </Button>
    </div>
  );
}

// Under automation only: window.__tillCrash(message) makes a component below the boundary throw
// Error(message) at its next render.
const crashListeners = new Set<() => void>();
let crashMessage: string | null = null;

export function requestCrash(message: string): void {
  crashMessage = message;
  for (const l of [...crashListeners]) l();
}

function CrashProbe() {
  const message = useSyncExternalStore(
    (l) => {
      crashListeners.add(l);
      return () => crashListeners.delete(l);
    },
    () => crashMessage,
  );
  // The message stays until the boundary caught it: React renders a failing tree again once
  // before it gives up, and that render must fail too.
  if (message !== null) throw new Error(message);
  return null;
}
