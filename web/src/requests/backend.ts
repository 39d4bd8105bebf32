// The guests' requests and calls as the watcher and the guest panel reach them: the floor as the
// server has it now (the watcher's poll must not be answered from the till's floor reference), and
// the three actions (accept or reject a request, answer a call), which are the table service's own
// (a request another member has already decided ends in RequestClosed there).
import type { TableService } from '../tables/backend';
import type { AlertSource } from './watcher';

export type RequestActions = Pick<TableService, 'acceptRequest' | 'rejectRequest' | 'handleCall'>;

export interface RequestService extends AlertSource, RequestActions {}

/** What the service needs of the read layer: the floor asked of the server. */
export interface RequestLayer {
  floorNow(locationId: string): Promise<unknown>;
}

export function requestService(layer: RequestLayer, tables: RequestActions, locationId: string): RequestService {
  return {
    floor: () => layer.floorNow(locationId),
    acceptRequest: (id) => tables.acceptRequest(id),
    rejectRequest: (id, body) => tables.rejectRequest(id, body),
    handleCall: (id) => tables.handleCall(id),
  };
}
