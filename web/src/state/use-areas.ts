// A screen re-reads what it shows when another device changed it:
//   useAreas(['bills'], () => void req.now(query()));
import { useEffect, useRef } from 'preact/hooks';
import { useApp } from './app-state';
import type { Area } from './live-events';

export function useAreas(areas: Area[], reload: () => void): void {
  const app = useApp();
  const latest = useRef(reload);
  latest.current = reload;
  const key = areas.join();
  useEffect(() => app.onAreas((changed) => areas.some((a) => changed.has(a)) && latest.current()), [key]);
}
