// The shell's own reads and login: the bootstrap, the live floor, who is
// logged in. Kept apart from the settings page's endpoints so that the first
// page loaded carries only these.
import { apiUrl, get, post } from '../api';
import type { AuthInfo, Boot, LiveState } from '../types';

export const shellApi = {
  bootstrap: (): Promise<Boot> => get('/api/bootstrap'),
  state: (): Promise<LiveState> => get('/api/state'),
  me: (): Promise<AuthInfo> => get('/api/auth/me'),
  login: (userId: number, pin: string): Promise<unknown> => post('/api/auth/login', { user_id: userId, pin }),
  logout: (): Promise<unknown> => post('/api/auth/logout'),
  // The change stream (Server-Sent Events), opened by the browser.
  eventsUrl: (): string => apiUrl('/api/events'),
};
