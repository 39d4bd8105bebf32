// A group of native listeners registered together: each registration that settles after the
// group was stopped is removed at once, so nothing stays registered after stop.
export function listenerGroup() {
  let stopped = false;
  const unlisten: Array<() => void> = [];
  return {
    stopped: () => stopped,
    /** Resolves true when the listener was kept, false when it failed or came after the stop. */
    hold(registration: Promise<() => void>): Promise<boolean> {
      return registration.then(
        (u) => {
          if (stopped) {
            u();
            return false;
          }
          unlisten.push(u);
          return true;
        },
        () => false,
      );
    },
    stop() {
      stopped = true;
      for (const u of unlisten.splice(0)) u();
    },
  };
}
