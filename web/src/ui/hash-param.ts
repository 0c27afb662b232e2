// A record id shown by a list page and kept in the location hash
// ("#/customers/12"), so that links open it directly. Opening and closing
// from the page only rewrites the hash in place: the page (with its search
// and filters) stays as it is.
import { useState } from 'preact/hooks';
import { hashOf } from '../shell/pages';

export function useHashParam(page: string, param: string): [number, (id: number) => void] {
  const [id, setId] = useState(/^\d+$/.test(param) ? Number(param) : 0);
  function open(next: number) {
    setId(next);
    try {
      history.replaceState(history.state, '', hashOf(page, next > 0 ? next : undefined));
    } catch {
      // Without history the hash simply stays.
    }
  }
  return [id, open];
}
