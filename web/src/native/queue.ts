// serialQueue: each task starts when the previous one has settled (success or failure); the
// caller receives that task's own result or failure. A task may let the queue move on before it
// settles by calling the release function it is handed (a task that stopped answering must not
// hold every later one); it still settles for its own caller.
export type SerialQueue = <T>(task: (release: () => void) => Promise<T>) => Promise<T>;

export function serialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: (release: () => void) => Promise<T>): Promise<T> => {
    let release!: () => void;
    const slot = new Promise<void>((resolve) => (release = () => resolve()));
    const start = () => {
      let work: Promise<T>;
      try {
        work = task(release);
      } catch (e) {
        work = Promise.reject(e);
      }
      work.then(release, release);
      return work;
    };
    const run = tail.then(start, start);
    tail = slot;
    return run;
  };
}
