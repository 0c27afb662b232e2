// The request functions against a real HTTP server on loopback.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ApiError, connectionMessage, del, get, post, put, queryString, setApiBase, setApiListener, upload } from '../src/api';

interface Seen {
  method: string;
  url: string;
  type: string;
  body: string;
}

let server: Server;
let base = '';
let seen: Seen[] = [];

// Each path answers as its name says; /echo returns what it received.
const answers: Record<string, [number, string, string]> = {
  '/json-error': [409, 'application/json; charset=utf-8', '{"error":"میز مشغول است"}'],
  '/text-error': [500, 'text/plain', 'boom'],
  '/empty-error': [502, 'text/plain', ''],
  '/bad-json-error': [400, 'application/json', '{not json'],
  '/unauthorized': [401, 'application/json', '{"error":"لطفاً وارد حساب کاربری شوید"}'],
  '/text': [200, 'text/csv', 'a,b'],
  '/bad-json': [200, 'application/json', '{oops'],
};

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let b = '';
    req.on('data', (c) => (b += c));
    req.on('end', () => resolve(b));
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const body = await readBody(req);
    const path = (req.url ?? '').split('?')[0];
    seen.push({ method: req.method ?? '', url: req.url ?? '', type: req.headers['content-type'] ?? '', body });
    const a = answers[path];
    if (a) {
      res.writeHead(a[0], { 'Content-Type': a[1] });
      res.end(a[2]);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify({ ok: true, method: req.method }));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  setApiBase(base);
});

afterAll(() => {
  setApiBase('');
  server.close();
});

beforeEach(() => {
  seen = [];
  setApiListener({});
});

describe('query strings', () => {
  it.each([
    [undefined, ''],
    [{}, ''],
    [{ a: '', b: null, c: undefined }, ''],
    [{ q: 'علی رضا', page: 2 }, '?q=%D8%B9%D9%84%DB%8C%20%D8%B1%D8%B6%D8%A7&page=2'],
    [{ 'a&b': 'x=y', on: false, zero: 0 }, '?a%26b=x%3Dy&on=false&zero=0'],
  ])('%j', (params, want) => {
    expect(queryString(params as never)).toBe(want);
  });
});

describe('requests', () => {
  it('sends methods, JSON bodies and empty objects; every write says JSON', async () => {
    expect(await get('/api/x', { q: 'a', e: '' })).toEqual({ ok: true, method: 'GET' });
    await post('/api/x');
    await put('/api/x', { n: 1 });
    await del('/api/x/3');
    expect(seen.map((s) => [s.method, s.url, s.type, s.body])).toEqual([
      ['GET', '/api/x?q=a', '', ''],
      ['POST', '/api/x', 'application/json', '{}'],
      ['PUT', '/api/x', 'application/json', '{"n":1}'],
      ['DELETE', '/api/x/3', 'application/json', ''],
    ]);
  });

  it('sends form data as multipart', async () => {
    const f = new FormData();
    f.append('file', new Blob(['abc']), 'a.db');
    await upload('/api/upload', f);
    expect(seen[0].type).toMatch(/^multipart\/form-data; boundary=/);
    expect(seen[0].body).toContain('abc');
  });

  it('reads text answers as text and unparsable JSON as none', async () => {
    expect(await get('/text')).toBe('a,b');
    expect(await get('/bad-json')).toBeNull();
  });

  it.each([
    ['/json-error', 409, 'میز مشغول است'],
    ['/text-error', 500, 'boom'],
    ['/empty-error', 502, 'خطای سرور (502)'],
    ['/bad-json-error', 400, 'خطای سرور (400)'],
  ])('%s fails with its status and message', async (path, status, message) => {
    const err = await get(path).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status, message });
  });

  it('tells the listener about 401 answers and about reachability', async () => {
    const events: string[] = [];
    setApiListener({ unauthorized: () => events.push('401'), reachable: (ok) => events.push(ok ? 'up' : 'down') });
    await expect(get('/unauthorized')).rejects.toMatchObject({ status: 401 });
    await get('/ok');
    setApiBase('http://127.0.0.1:1');
    try {
      await expect(get('/api/state')).rejects.toMatchObject({ status: 0, message: connectionMessage });
    } finally {
      setApiBase(base);
    }
    expect(events).toEqual(['up', '401', 'up', 'down']);
  });
});
