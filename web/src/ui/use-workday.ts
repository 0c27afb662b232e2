// Reading the open workday with its live summary.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { useAlive } from './use-alive';
import type { Summary, Workday } from '../types';
import { workdayApi, type WorkdayNow } from '../endpoints/workday';
import { useAreas } from '../state/use-areas';

export type { WorkdayNow };

// every: re-read period in ms while the tab is visible (0: only on demand).
export function useWorkday(every = 0) {
  const alive = useAlive();
  const [data, setData] = useState<WorkdayNow | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // An answer is shown unless one to a later request already was.
  const seq = useRef(0);
  const applied = useRef(0);
  const inFlight = useRef(0);
  // The summary as the server has it now, or null when it could not be read.
  const load = useCallback(async (): Promise<WorkdayNow | null> => {
    const mine = ++seq.current;
    inFlight.current++;
    setLoading(true);
    try {
      const d = await workdayApi.current();
      if (!alive.current || mine < applied.current) return d;
      applied.current = mine;
      setData(d);
      setError(null);
      return d;
    } catch (e) {
      if (alive.current && mine > applied.current) setError((e as Error).message);
      return null;
    } finally {
      inFlight.current--;
      if (alive.current && inFlight.current === 0) setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
    if (!every) return;
    const hidden = () => document.visibilityState === 'hidden';
    // The timer's read waits for the one before it.
    const id = setInterval(() => {
      if (!hidden() && inFlight.current === 0) void load();
    }, every);
    const onVisible = () => {
      if (!hidden()) void load();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(id);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [every]);
  // The day's figures move with every payment, expense and session.
  useAreas(['workday', 'bills', 'expenses', 'today'], () => void load());
  return { data, error, loading, load };
}
