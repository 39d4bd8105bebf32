// The waiter-phone records the server sends: an invitation (whose `url` is a live credential
// until the phone connects or the invitation closes: it reaches no log, store or error text),
// the invitation's status, and the list of phones working at the location.
import { z } from 'zod';

export const personForm = z.lazy(() => z.object({
  membershipId: z.string(),
  name: z.string(),
  photoUrl: z.string().nullish(),
}));
export type PhonePerson = z.infer<typeof personForm>;

export const phoneInviteForm = z.lazy(() => z.object({
  inviteId: z.string().min(1),
  url: z.url(),
  codeExpiresAt: z.string(),
  inviteExpiresAt: z.string(),
  person: personForm,
}));
export type PhoneInvite = z.infer<typeof phoneInviteForm>;

export const INVITE_STATUSES = ['waiting', 'connected', 'expired', 'closed'] as const;
export type InviteStatusName = (typeof INVITE_STATUSES)[number];

export const inviteStatusForm = z.lazy(() => z.object({
  inviteId: z.string(),
  status: z.enum(INVITE_STATUSES),
  person: personForm,
  connectedAt: z.string().nullish(),
  codeExpiresAt: z.string(),
  inviteExpiresAt: z.string(),
}));
export type InviteStatus = z.infer<typeof inviteStatusForm>;

export const phoneSessionForm = z.lazy(() => z.object({
  id: z.string(),
  person: personForm,
  deviceId: z.string(),
  locationId: z.string(),
  connectedAt: z.string(),
  lastActiveAt: z.string(),
  expiresAt: z.string(),
}));
export type PhoneSession = z.infer<typeof phoneSessionForm>;

export const waiterPhonesForm = z.lazy(() => z.object({
  sessions: z.array(phoneSessionForm),
  canDisconnect: z.boolean(),
}));
export type WaiterPhones = z.infer<typeof waiterPhonesForm>;
