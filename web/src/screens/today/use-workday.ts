// Reading the open workday with its live summary.
import { useCallback, useEffect, useState } from 'preact/hooks';
import * as api from '../../api';
import { useAlive } from '../../ui/use-alive';
import type { Summary, Workday } from './summary';

export interface WorkdayNow {
  workday: Workday;
  summary: Summary;
  active_sessions: number;
}

// every: re-read period in ms while the tab is visible (0: only on demand).
export function useWorkday(every = 0) {
  const alive = useAlive();
  const [data, setData] = useState<WorkdayNow | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const load = useCallback(async () => {
    setLoading(true);
    try {
      const d = await api.get<WorkdayNow>('/api/workday');
      if (!alive.current) return;
      setData(d);
      setError(null);
    } catch (e) {
      if (alive.current) setError((e as Error).message);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
    if (!every) return;
    const hidden = () => document.visibilityState === 'hidden';
    const id = setInterval(() => {
      if (!hidden()) void load();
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
  return { data, error, loading, load };
}
