// The only caller of fetch: request functions for the JSON API. Failures
// are ApiError values; the shell listens for 401 answers and for whether
// the server answers at all.

export const connectionMessage = 'ارتباط با سرور برقرار نشد. آیا برنامه زاروو در حال اجراست؟';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    // The whole answer of a refusal that carries a record (a 409 naming
    // the reservation it met).
    readonly body: unknown = null,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export interface ApiListener {
  // Any 401 answer.
  unauthorized?: () => void;
  // true after any answer, false after a request that got none.
  reachable?: (ok: boolean) => void;
}

let listener: ApiListener = {};
let base = '';

export function setApiListener(l: ApiListener): void {
  listener = l;
}

// Prefix for every URL (tests against a server elsewhere); "" in the page.
export function setApiBase(b: string): void {
  base = b;
}

// The full address of an API path, for what the browser opens itself (an
// event stream).
export function apiUrl(url: string): string {
  return base + url;
}

export type Params = Record<string, string | number | boolean | null | undefined>;

// "?a=1&b=x%20y" without the absent and empty parameters; "" when none is left.
export function queryString(params?: Params): string {
  if (!params) return '';
  const parts: string[] = [];
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === '') continue;
    parts.push(`${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

// How long a request may go without its whole answer before it counts as
// lost: on a weak Wi-Fi a request can hang far longer than the browser's own
// limits, and a screen waiting on it would look frozen.
export const requestTimeoutMs = 15000;
export const timeoutMessage = 'پاسخی از سرور نرسید؛ اتصال را بررسی کنید.';

// What a request may carry besides its body.
export interface RequestOptions {
  // Sent as Idempotency-Key: the server does the write once per key and
  // answers a repeat with the reply it stored.
  key?: string;
  timeoutMs?: number;
}

// An answer and whether the server gave it again for a write it had
// already done (a retry under the same key).
export interface Sent<T> {
  value: T;
  replayed: boolean;
}

async function exchange<T>(method: string, url: string, body?: unknown, opts: RequestOptions = {}): Promise<Sent<T>> {
  const headers: Record<string, string> = {};
  const init: RequestInit = { method, credentials: 'same-origin', headers };
  if (body instanceof FormData) {
    init.body = body;
  } else {
    if (body !== undefined) init.body = JSON.stringify(body);
    // Every write says JSON, also without a body: the server refuses any
    // other type, which no page elsewhere can send without asking first.
    if (method !== 'GET') headers['Content-Type'] = 'application/json';
  }
  if (opts.key) headers['Idempotency-Key'] = opts.key;
  const ctl = typeof AbortController !== 'undefined' ? new AbortController() : null;
  if (ctl) init.signal = ctl.signal;
  let timedOut = false;
  const timer = ctl
    ? setTimeout(() => {
        timedOut = true;
        ctl.abort();
      }, opts.timeoutMs ?? requestTimeoutMs)
    : null;
  const fail = () => {
    listener.reachable?.(false);
    return new ApiError(0, timedOut ? timeoutMessage : connectionMessage);
  };
  try {
    let res: Response;
    try {
      res = await fetch(base + url, init);
    } catch {
      throw fail();
    }
    const type = res.headers.get('Content-Type') || '';
    let text: string;
    try {
      text = await res.text();
    } catch {
      // The head came but the body did not: no answer either.
      throw fail();
    }
    listener.reachable?.(true);
    let data: unknown = null;
    if (type.includes('application/json')) {
      try {
        data = JSON.parse(text);
      } catch {
        data = null;
      }
    } else {
      data = text;
    }
    if (!res.ok) {
      if (res.status === 401) listener.unauthorized?.();
      let message = '';
      if (data && typeof data === 'object' && typeof (data as { error?: unknown }).error === 'string') {
        message = (data as { error: string }).error;
      } else if (typeof data === 'string' && data.trim() !== '') {
        message = data;
      }
      throw new ApiError(res.status, message || `خطای سرور (${res.status})`, data);
    }
    return { value: data as T, replayed: res.headers.get('Idempotent-Replay') === 'true' };
  } finally {
    if (timer) clearTimeout(timer);
  }
}

async function request<T>(method: string, url: string, body?: unknown, opts?: RequestOptions): Promise<T> {
  return (await exchange<T>(method, url, body, opts)).value;
}

// A write sent under an idempotency key, with whether its answer is a
// replay of one the server had already stored.
export function sendOnce<T>(method: 'POST' | 'PUT', url: string, body: unknown, key: string): Promise<Sent<T>> {
  return exchange<T>(method, url, body, { key });
}

export function get<T = unknown>(url: string, params?: Params): Promise<T> {
  return request<T>('GET', url + queryString(params));
}
export function post<T = unknown>(url: string, body: unknown = {}): Promise<T> {
  return request<T>('POST', url, body);
}
export function put<T = unknown>(url: string, body: unknown = {}): Promise<T> {
  return request<T>('PUT', url, body);
}
export function del<T = unknown>(url: string): Promise<T> {
  return request<T>('DELETE', url);
}
export function upload<T = unknown>(url: string, form: FormData): Promise<T> {
  return request<T>('POST', url, form);
}

// A multipart upload that reports its progress (0..1) while the body is
// sent; fetch cannot report upload progress, so this one request goes
// through XMLHttpRequest with the same answers and errors as the others.
export function uploadWithProgress<T = unknown>(url: string, form: FormData, onProgress: (fraction: number) => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', base + url);
    xhr.withCredentials = true;
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
    };
    xhr.onerror = () => {
      listener.reachable?.(false);
      reject(new ApiError(0, connectionMessage));
    };
    xhr.onload = () => {
      listener.reachable?.(true);
      const type = xhr.getResponseHeader('Content-Type') || '';
      const text = xhr.responseText || '';
      let data: unknown = text;
      if (type.includes('application/json')) {
        try {
          data = JSON.parse(text);
        } catch {
          data = null;
        }
      }
      if (xhr.status >= 200 && xhr.status < 300) {
        onProgress(1);
        resolve(data as T);
        return;
      }
      if (xhr.status === 401) listener.unauthorized?.();
      let message = '';
      if (data && typeof data === 'object' && typeof (data as { error?: unknown }).error === 'string') message = (data as { error: string }).error;
      else if (typeof data === 'string' && data.trim() !== '') message = data;
      reject(new ApiError(xhr.status, message || `خطای سرور (${xhr.status})`));
    };
    xhr.send(form);
  });
}
