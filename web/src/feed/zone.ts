// The location's time zone for the times the order screens show: the frame's zone, read from the
// cached menu at start and from each fresh menu answer (the location's zone, else the
// organisation's); until it is known, or without one, the system's. The order screens take it
// from the frame rather than reading the whole menu again for it.
import { useAppOptional } from '../app/provider';

export function useLocationZone(): string | null {
  return useAppOptional()?.timeZone ?? null;
}
