// Station kinds as the floor shows them: label, long name, colour and a
// line icon on the 24-unit grid.
export interface Kind {
  label: string;
  name: string;
  color: string;
  icon: string;
}

const pad = 'M6 9h12a4 4 0 0 1 4 4v2a3 3 0 0 1-5.5 1.6L15 15H9l-1.5 1.6A3 3 0 0 1 2 15v-2a4 4 0 0 1 4-4zM7 11v3M5.5 12.5h3M16 12h.01M18 13.5h.01';
const table = 'M2 8h20v9H2zM5 17v3M19 17v3';

export const kinds: Record<string, Kind> = {
  ps5: { label: 'PS5', name: 'پلیاستیشن ۵', color: '#3d8bff', icon: pad },
  ps4: { label: 'PS4', name: 'پلیاستیشن ۴', color: '#5b7cff', icon: pad },
  ps3: { label: 'PS3', name: 'پلیاستیشن ۳', color: '#8a7dff', icon: pad },
  xbox: { label: 'XBOX', name: 'ایکسباکس', color: '#22f59a', icon: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM7 7c3 2 7 8 10 10M17 7c-3 2-7 8-10 10' },
  pc: { label: 'PC', name: 'کامپیوتر', color: '#00e5ff', icon: 'M3 4h18v12H3zM8 20h8M12 16v4' },
  vr: { label: 'VR', name: 'واقعیت مجازی', color: '#ff2bd6', icon: 'M3 8h18v8h-6l-3-3-3 3H3zM7 12h.01M17 12h.01' },
  billiard: { label: 'بیلیارد', name: 'بیلیارد', color: '#2ee66b', icon: `${table}M8 12a1.5 1.5 0 1 0 0 .01M15 11l4 3` },
  pingpong: { label: 'پینگپنگ', name: 'پینگپنگ', color: '#ff7a1a', icon: 'M9 4a6 6 0 0 1 6 6 6 6 0 0 1-3 5l-5 5-2-2 5-5a6 6 0 0 1-1-3 6 6 0 0 1 0-6zM19 17a2 2 0 1 0 0 .01' },
  foosball: { label: 'فوتبالدستی', name: 'فوتبال دستی', color: '#ffb020', icon: `${table}M8 6v13M16 6v13M12 12.5h.01` },
  hockey: { label: 'ایرهاکی', name: 'ایرهاکی', color: '#00d0ff', icon: `${table}M12 12.5a2 2 0 1 0 0 .01M6 12.5h2M16 12.5h2` },
  sim: { label: 'شبیهساز', name: 'شبیهساز رانندگی', color: '#ff3b5c', icon: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM3.5 10h6.5M14 10h6.5M12 14v7' },
  board: { label: 'بردگیم', name: 'بردگیم', color: '#b6ff3b', icon: 'M4 4h16v16H4zM8.5 8.5h.01M15.5 8.5h.01M12 12h.01M8.5 15.5h.01M15.5 15.5h.01' },
  other: { label: 'سایر', name: 'سایر', color: '#9b6bff', icon: 'M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z' },
};

export function kindOf(kind: string | undefined): Kind {
  return kinds[kind ?? ''] ?? kinds.other;
}

export function KindIcon({ kind, size = 24 }: { kind: string; size?: number }) {
  return (
    <svg class="icon kind-icon" width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d={kindOf(kind).icon} />
    </svg>
  );
}
