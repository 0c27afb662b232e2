// The only caller of fetch: request functions for the JSON API. Failures
// are ApiError values; the shell listens for 401 answers and for whether
// the server answers at all.

export const connectionMessage = 'ارتباط با سرور برقرار نشد. آیا برنامه زاروو در حال اجراست؟';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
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

async function request<T>(method: string, url: string, body?: unknown): Promise<T> {
  const init: RequestInit = { method, credentials: 'same-origin', headers: {} };
  if (body instanceof FormData) {
    init.body = body;
  } else {
    if (body !== undefined) init.body = JSON.stringify(body);
    // Every write says JSON, also without a body: the server refuses any
    // other type, which no page elsewhere can send without asking first.
    if (method !== 'GET') (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
  }
  let res: Response;
  try {
    res = await fetch(base + url, init);
  } catch {
    listener.reachable?.(false);
    throw new ApiError(0, connectionMessage);
  }
  listener.reachable?.(true);
  const type = res.headers.get('Content-Type') || '';
  let data: unknown = null;
  const text = await res.text().catch(() => '');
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
    throw new ApiError(res.status, message || `خطای سرور (${res.status})`);
  }
  return data as T;
}

export function get<T = any>(url: string, params?: Params): Promise<T> {
  return request<T>('GET', url + queryString(params));
}
export function post<T = any>(url: string, body: unknown = {}): Promise<T> {
  return request<T>('POST', url, body);
}
export function put<T = any>(url: string, body: unknown = {}): Promise<T> {
  return request<T>('PUT', url, body);
}
export function del<T = any>(url: string): Promise<T> {
  return request<T>('DELETE', url);
}
export function upload<T = any>(url: string, form: FormData): Promise<T> {
  return request<T>('POST', url, form);
}

// A multipart upload that reports its progress (0..1) while the body is
// sent; fetch cannot report upload progress, so this one request goes
// through XMLHttpRequest with the same answers and errors as the others.
export function uploadWithProgress<T = any>(url: string, form: FormData, onProgress: (fraction: number) => void): Promise<T> {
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
