// Seal issues: the members whose offline pass could not be sealed after an online login, kept in
// the meta value pass_seal_error so that the shell can say so after a restart.
// Owns: the list, the queue that runs its changes one after another, and the pairing epoch, raised
// by every clear (pairing and unpairing) so that a seal begun before records nothing after.
// Listens to nothing; reads the stored list once at mount (a read that ends after unmount is
// dropped). Tears nothing else down.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { LocalCache } from '../native/local-cache';
import { serialQueue } from '../native/queue';
import { readSealIssues, type SealIssue } from './session';

const SEAL_ISSUES_KEY = 'pass_seal_error';

const noop = () => {};

export interface SealIssues {
  sealIssues: SealIssue[];
  /** The pairing epoch now: a seal records its outcome only while it is unchanged. */
  epoch: () => number;
  /** Replaces the member's issue (none: removes it), unless the epoch moved on meanwhile. */
  change: (membershipId: string, issue: SealIssue | null, epoch: number) => Promise<void>;
  /** Forgets every issue and raises the epoch. */
  clear: () => void;
}

export function useSealIssues(cache: LocalCache): SealIssues {
  const [sealIssues, setSealIssues] = useState<SealIssue[]>([]);
  const queue = useMemo(() => serialQueue(), []);
  // Raised by every pairing and unpairing: a seal begun before records nothing after.
  const pairingEpoch = useRef(0);

  const epoch = useCallback(() => pairingEpoch.current, []);

  const change = useCallback(
    (membershipId: string, issue: SealIssue | null, epoch: number) =>
      queue(async () => {
        if (epoch !== pairingEpoch.current) return;
        const list = readSealIssues(await cache.getMeta(SEAL_ISSUES_KEY)).filter((e) => e.membershipId !== membershipId);
        if (issue) list.push(issue);
        if (epoch !== pairingEpoch.current) return;
        await cache.setMeta({ [SEAL_ISSUES_KEY]: list.length === 0 ? null : JSON.stringify(list) });
        setSealIssues(list);
      }).catch(noop),
    [queue, cache],
  );

  const clear = useCallback(() => {
    pairingEpoch.current += 1;
    void queue(() => cache.setMeta({ [SEAL_ISSUES_KEY]: null })).catch(noop);
    setSealIssues([]);
  }, [queue, cache]);

  useEffect(() => {
    let live = true;
    cache.getMeta(SEAL_ISSUES_KEY).then(
      (text) => live && setSealIssues(readSealIssues(text)),
      noop,
    );
    return () => {
      live = false;
    };
  }, [cache]);

  return { sealIssues, epoch, change, clear };
}
