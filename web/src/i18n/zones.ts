// Loads the system's zone rules into the time module: the computer's zone before the first
// render, other zones (a location's) when the page learns them.
import { installZoneRules, hasZoneRules, parseZoneFile, setLocalZone } from './time';

export type ZoneRulesSource = (zone?: string) => Promise<{ zone: string; data: string }>;

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Installs the rules of a zone, or of the computer's zone (which then becomes the local zone).
 * Answers the zone's name, or null when the rules could not be had; the time module then keeps
 * the engine's rules for that zone. */
export async function loadZoneRules(source: ZoneRulesSource, zone?: string): Promise<string | null> {
  try {
    const answer = await source(zone);
    installZoneRules(answer.zone, parseZoneFile(decodeBase64(answer.data)));
    if (zone === undefined) setLocalZone(answer.zone);
    return answer.zone;
  } catch {
    return null;
  }
}

const loading = new Map<string, Promise<string | null>>();

/** Loads a zone's rules once per page (a failed load is tried again at the next call). */
export function ensureZoneRules(source: ZoneRulesSource, zone: string): Promise<string | null> {
  if (hasZoneRules(zone)) return Promise.resolve(zone);
  let pending = loading.get(zone);
  if (!pending) {
    pending = loadZoneRules(source, zone).then((name) => {
      loading.delete(zone);
      return name;
    });
    loading.set(zone, pending);
  }
  return pending;
}
