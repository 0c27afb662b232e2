// The floor at a glance: each shown station, free or with its running time
// and amount.
import { money } from '../../lib/format';
import { useApp } from '../../state/app-state';
import { LiveTimer } from '../../ui/live-timer';

const statusLabel: Record<string, string> = { active: 'در حال بازی', paused: 'متوقف' };

export function StationsPage() {
  const app = useApp();
  const stations = app.stations.value;
  return (
    <section class="page">
      <h1 class="page-title">میزها</h1>
      {stations.length === 0 ? (
        <div class="empty">میزی تعریف نشده است.</div>
      ) : (
        <ul class="floor" role="list">
          {stations.map((s) => {
            const sess = s.session;
            return (
              <li key={s.id} class={`station${sess ? ' busy' : ''}`} style={s.color ? { '--station': s.color } : undefined}>
                <div class="station-name">{s.name}</div>
                {sess?.quote ? (
                  <>
                    <div class="station-status">{statusLabel[sess.status] ?? sess.status}</div>
                    <LiveTimer quote={sess.quote} />
                    <div class="station-amount money">{money(sess.quote.total)}</div>
                  </>
                ) : (
                  <div class="station-status free">آزاد</div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
