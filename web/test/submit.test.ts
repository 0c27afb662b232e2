// Writes done once: resending a request that got no answer, and the key of
// one intended write kept across its retries and only then.
import { describe, expect, it } from 'vitest';
import { ApiError, connectionMessage, type Sent } from '../src/api';
import { OnceWriter, untilAnswered, unsureMessage } from '../src/lib/submit';

const lost = () => new ApiError(0, connectionMessage);
const refused = () => new ApiError(400, 'موجودی کافی نیست');
const noWait = async () => {};

// A sender that plays a script of outcomes and records the keys it got.
function script(outcomes: ('ok' | 'lost' | 'refused' | 'replay')[]) {
  const keys: string[] = [];
  let i = 0;
  const send = async (key: string): Promise<Sent<number>> => {
    keys.push(key);
    const o = outcomes[Math.min(i, outcomes.length - 1)];
    i++;
    if (o === 'lost') throw lost();
    if (o === 'refused') throw refused();
    return { value: i, replayed: o === 'replay' };
  };
  return { send, keys };
}

describe('untilAnswered', () => {
  it.each([
    ['answered at once', ['ok'], 1, 'ok'],
    ['two lost, then answered', ['lost', 'lost', 'ok'], 3, 'ok'],
    ['an error answer is final', ['lost', 'refused', 'ok'], 2, 'refused'],
    ['lost every time: gives up after the waits', ['lost'], 4, 'lost'],
  ] as const)('%s', async (_name, outcomes, tries, end) => {
    const s = script([...outcomes]);
    const run = untilAnswered(() => s.send('k'), [1, 2, 3], noWait);
    if (end === 'ok') await expect(run).resolves.toBeTruthy();
    else await expect(run).rejects.toMatchObject({ status: end === 'lost' ? 0 : 400 });
    expect(s.keys.length).toBe(tries);
  });
});

describe('OnceWriter', () => {
  it('keeps one key over the retries of a write and a fresh one for the next', async () => {
    const w = new OnceWriter([1], noWait);
    const s = script(['lost', 'replay', 'ok']);
    const r = await w.send(s.send);
    expect(r.replayed).toBe(true);
    await w.send(s.send);
    expect(s.keys[0]).toMatch(/^[0-9a-f]{32}$/);
    expect(s.keys[1]).toBe(s.keys[0]);
    expect(s.keys[2]).not.toBe(s.keys[0]);
    expect(w.unsure).toBe(false);
  });

  it('after a lost answer lets only the same write go again, under its key', async () => {
    const w = new OnceWriter([], noWait);
    const first = script(['lost', 'lost', 'ok']);
    await expect(w.send(first.send)).rejects.toMatchObject({ status: 0 });
    expect(w.unsure).toBe(true);
    const other = script(['ok']);
    await expect(w.send(other.send)).rejects.toThrow(unsureMessage);
    expect(other.keys).toEqual([]);
    await expect(w.resend()).rejects.toMatchObject({ status: 0 });
    await expect(w.resend()).resolves.toMatchObject({ replayed: false });
    expect(new Set(first.keys).size).toBe(1);
    expect(first.keys.length).toBe(3);
    expect(w.unsure).toBe(false);
  });

  it('forgets the key of a refused write: the server stored nothing', async () => {
    const w = new OnceWriter([], noWait);
    const s = script(['refused', 'ok']);
    await expect(w.send(s.send)).rejects.toMatchObject({ status: 400 });
    expect(w.unsure).toBe(false);
    await w.send(s.send);
    expect(s.keys[1]).not.toBe(s.keys[0]);
  });
});
