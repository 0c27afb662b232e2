// Generated tones for taps, successes, failures and alarms. The audio
// context is made on first use (browsers allow it only after a gesture)
// and resumed when the browser suspended it.

export type SoundName = 'tap' | 'success' | 'start' | 'failure' | 'alarm' | 'warning';

interface Tone {
  freq: number;
  type: OscillatorType;
  at: number; // seconds after the call
  len: number; // seconds
  gain: number;
}

const tones: Record<SoundName, Tone[]> = {
  tap: [{ freq: 880, type: 'triangle', at: 0, len: 0.06, gain: 0.05 }],
  success: [
    { freq: 660, type: 'triangle', at: 0, len: 0.12, gain: 0.15 },
    { freq: 990, type: 'triangle', at: 0.12, len: 0.18, gain: 0.15 },
  ],
  start: [
    { freq: 440, type: 'square', at: 0, len: 0.1, gain: 0.08 },
    { freq: 660, type: 'square', at: 0.1, len: 0.1, gain: 0.08 },
    { freq: 880, type: 'square', at: 0.2, len: 0.16, gain: 0.08 },
  ],
  failure: [
    { freq: 220, type: 'sawtooth', at: 0, len: 0.16, gain: 0.1 },
    { freq: 160, type: 'sawtooth', at: 0.16, len: 0.24, gain: 0.1 },
  ],
  alarm: [0, 1, 2, 3].flatMap((i) => [
    { freq: 1046, type: 'square' as OscillatorType, at: i * 0.32, len: 0.14, gain: 0.1 },
    { freq: 784, type: 'square' as OscillatorType, at: i * 0.32 + 0.16, len: 0.14, gain: 0.1 },
  ]),
  warning: [
    { freq: 740, type: 'triangle', at: 0, len: 0.14, gain: 0.12 },
    { freq: 740, type: 'triangle', at: 0.22, len: 0.14, gain: 0.12 },
  ],
};

let enabled = true;
let ctx: AudioContext | null = null;

export function setSoundEnabled(on: boolean): void {
  enabled = on;
}

export function play(name: SoundName): void {
  if (!enabled) return;
  try {
    if (!ctx) {
      const AC = window.AudioContext || (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      if (!AC) return;
      ctx = new AC();
    }
    if (ctx.state === 'suspended') void ctx.resume();
    const t0 = ctx.currentTime;
    for (const t of tones[name]) {
      const osc = ctx.createOscillator();
      const g = ctx.createGain();
      osc.type = t.type;
      osc.frequency.value = t.freq;
      g.gain.setValueAtTime(t.gain, t0 + t.at);
      g.gain.exponentialRampToValueAtTime(0.0001, t0 + t.at + t.len);
      osc.connect(g).connect(ctx.destination);
      osc.start(t0 + t.at);
      osc.stop(t0 + t.at + t.len + 0.02);
    }
  } catch {
    // No sound is never worth an error on screen.
  }
}
