// The buffet taps shown beside a session's items while their request is
// out: a batch the session already shows is not counted twice.
import { describe, expect, it } from 'vitest';
import { shownPending } from '../src/screens/stations/pending-items';

describe('taps waiting beside the items', () => {
  it.each([
    ['nothing out: every tap waits', { 1: 5 }, null, { 1: 1 }, { 1: 5 }],
    ['a batch the session does not show yet', { 1: 5 }, { items: { 1: 1 }, base: { 1: 0 } }, { 1: 0 }, { 1: 5 }],
    ['a batch the session already shows', { 1: 5 }, { items: { 1: 1 }, base: { 1: 0 } }, { 1: 1 }, { 1: 4 }],
    ['a batch of the last taps already shown', { 1: 2 }, { items: { 1: 2 }, base: { 1: 3 } }, { 1: 5 }, {}],
    ['only the products the session shows', { 1: 2, 2: 1 }, { items: { 1: 1, 2: 1 }, base: {} }, { 1: 1 }, { 1: 1, 2: 1 }],
  ])('%s', (_name, pending, out, server, want) => {
    expect(shownPending(pending, out, server)).toEqual(want);
  });
});
