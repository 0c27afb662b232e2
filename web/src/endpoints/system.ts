// What the settings page reads and writes: settings, users, backups and the
// system's own endpoints.
import { del, get, post, put, uploadWithProgress } from '../api';

export interface SystemInfo {
  version: string;
  port: number;
  started_at: number;
  data_dir: string;
  db_path: string;
  urls: string[] | null;
}

export interface LogRow {
  at: number;
  user: string;
  action: string;
  details: unknown;
}

export interface BackupFile {
  name: string;
  size: number;
  created_at: number;
}

export interface UserRow {
  id: number;
  name: string;
  role: string;
  active: boolean;
  has_pin: boolean;
}

export interface UserBody {
  name: string;
  role: string;
  active: boolean;
  pin?: string;
}

const backupUrl = (name: string) => `/api/backups/${encodeURIComponent(name)}`;

export const systemApi = {
  // The settings as stored after the write.
  saveSettings: (body: Record<string, unknown>): Promise<Record<string, unknown>> => put('/api/settings', body),
  users: (): Promise<{ items: UserRow[] }> => get('/api/users'),
  saveUser: (id: number | null, body: UserBody): Promise<unknown> => (id ? put(`/api/users/${id}`, body) : post('/api/users', body)),
  removeUser: (id: number): Promise<unknown> => del(`/api/users/${id}`),
  backups: (): Promise<{ dir: string; items: BackupFile[] }> => get('/api/backups'),
  makeBackup: (): Promise<unknown> => post('/api/backups'),
  removeBackup: (name: string): Promise<unknown> => del(backupUrl(name)),
  // A download link: the browser fetches the file itself.
  backupUrl,
  restoreByName: (name: string): Promise<unknown> => post('/api/backups/restore', { name }),
  restoreUpload: (form: FormData, onProgress: (fraction: number) => void): Promise<unknown> => uploadWithProgress('/api/backups/restore', form, onProgress),
  logs: (limit: number): Promise<{ items: LogRow[] }> => get('/api/logs', { limit }),
  info: (): Promise<SystemInfo> => get('/api/system'),
  shutdown: (): Promise<unknown> => post('/api/system/shutdown'),
};
