// A group of native listeners registered together: each registration that settles after the
// group was stopped is removed at once, so nothing stays registered after stop.
export function listenerGroup() {
  let stopped = false;
  const unlisten: Array<() => void> = [];
  return {
    stopped: () => stopped,
    hold(registration: Promise<() => void>): Promise<void> {
      return registration.then(
        (u) => {
          if (stopped) u();
          else unlisten.push(u);
        },
        () => {},
      );
    },
    stop() {
      stopped = true;
      for (const u of unlisten.splice(0)) u();
    },
  };
}
