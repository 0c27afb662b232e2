// Screens drop answers that arrive after they were left:
//   const alive = useAlive();
//   const r = await api.get(...); if (!alive.current) return;
import { useEffect, useRef } from 'preact/hooks';

export function useAlive(): { current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
