// The page's phase: boot, pairing, the start-at-login offer, staff login and the main shell.
// Owns: the phase state and a copy that services read outside the render (ending a session asks
// whether the main shell was showing). Listens to nothing and tears nothing down.
import { useCallback, useRef, useState } from 'react';

export type AppPhase = 'boot' | 'pairing' | 'autostart' | 'staff' | 'main';

export interface PhaseState {
  phase: AppPhase;
  /** The phase as last set, read at call time. */
  phaseNow: () => AppPhase;
  goPhase: (p: AppPhase) => void;
}

export function usePhase(): PhaseState {
  const [phase, setPhase] = useState<AppPhase>('boot');
  const current = useRef<AppPhase>('boot');
  const goPhase = useCallback((p: AppPhase) => {
    current.current = p;
    setPhase(p);
  }, []);
  const phaseNow = useCallback(() => current.current, []);
  return { phase, phaseNow, goPhase };
}
