// The PIN login: pick a user, type the PIN on the pad or the keyboard.
import { useComputed } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { digits, longDate } from '../lib/format';
import { asciiDigits } from '../lib/parse';
import { play } from '../lib/sound';
import { useApp } from '../state/app-state';
import type { AuthInfo, UserRef } from '../types';
import { Icon } from '../ui/icons';
import { Logo } from '../ui/logo';
import { useAlive } from '../ui/use-alive';
import { shellApi } from '../endpoints/shell';
import './login.css';

const maxPin = 8;

function roleLabel(role: string): string {
  return role === 'admin' ? 'مدیر' : 'اپراتور';
}

export function Login() {
  const app = useApp();
  const [users, setUsers] = useState<UserRef[] | null>(app.boot.peek()?.auth?.users ?? null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [selected, setSelected] = useState<UserRef | null>(null);
  const [pin, setPin] = useState('');
  const [busy, setBusy] = useState(false);
  const [shake, setShake] = useState(false);
  const live = useAlive();
  const submitRef = useRef<HTMLButtonElement>(null);

  async function loadUsers() {
    setLoadError(null);
    try {
      const me = await shellApi.me();
      if (!live.current) return;
      setUsers(me.users ?? []);
    } catch (e) {
      if (live.current) setLoadError((e as Error).message);
    }
  }

  useEffect(() => {
    void loadUsers();
  }, []);

  // Exactly one user is chosen at once.
  useEffect(() => {
    if (users && users.length === 1) setSelected(users[0]);
    else if (selected && users && !users.some((u) => u.id === selected.id)) setSelected(null);
  }, [users]);

  useEffect(() => {
    if (selected) submitRef.current?.focus();
  }, [selected]);

  function press(d: string) {
    play('tap');
    setPin((p) => (p.length >= maxPin ? p : p + d));
  }

  async function submit() {
    if (!selected || busy) return;
    setBusy(true);
    try {
      await shellApi.login(selected.id, pin);
      play('success');
      app.needLogin.value = false;
      await app.reloadAll();
    } catch (e) {
      const err = e as api.ApiError;
      play('failure');
      setShake(true);
      setTimeout(() => live.current && setShake(false), 500);
      setPin('');
      app.notify(err.status === 401 || err.status === 403 ? 'رمز اشتباه است' : err.message, 'error', 4500);
    } finally {
      if (live.current) setBusy(false);
    }
  }

  // The physical keyboard: digits (Persian too), Backspace, Enter, Escape.
  const handler = useRef<(e: KeyboardEvent) => void>(() => {});
  handler.current = (e: KeyboardEvent) => {
    if (!selected || e.ctrlKey || e.altKey || e.metaKey) return;
    const target = e.target as HTMLElement | null;
    const onButton = target?.tagName === 'BUTTON';
    const d = asciiDigits(e.key);
    if (/^[0-9]$/.test(d)) {
      e.preventDefault();
      press(d);
    } else if (e.key === 'Backspace') {
      e.preventDefault();
      setPin((p) => p.slice(0, -1));
    } else if (e.key === 'Enter' && !(onButton && target !== submitRef.current)) {
      e.preventDefault();
      void submit();
    } else if (e.key === 'Escape' && users && users.length > 1) {
      e.preventDefault();
      setSelected(null);
      setPin('');
    }
  };
  useEffect(() => {
    const f = (e: KeyboardEvent) => handler.current(e);
    window.addEventListener('keydown', f);
    return () => window.removeEventListener('keydown', f);
  }, []);

  // Bound as text: the ticking clock does not re-render the pad.
  const dateText = useComputed(() => longDate(app.now.value));
  const dots = Math.max(4, pin.length);
  return (
    <main class="login">
      <div class="login-card">
        <Logo size="lg" />
        <h1 class="login-shop">{app.shopName.value}</h1>
        <p class="muted">{dateText}</p>
        {loadError ? (
          <div class="login-error" role="alert">
            <p>{loadError}</p>
            <button class="btn btn-primary" onClick={() => void loadUsers()}>
              تلاش دوباره
            </button>
          </div>
        ) : (
          <>
            <h2 class="login-title">چه کسی وارد میشود؟</h2>
            {users && users.length === 0 && (
              <p class="login-help" role="note">
                هنوز هیچ کاربری رمز ندارد. روی رایانهٔ کافه در «تنظیمات ‹ کاربران» برای یک مدیر رمز تعیین کنید، سپس
                این صفحه را دوباره باز کنید.
              </p>
            )}
            <div class="user-tiles" role="group" aria-label="کاربران">
              {(users ?? []).map((u) => (
                <button
                  key={u.id}
                  class={`user-tile${selected?.id === u.id ? ' selected' : ''}`}
                  aria-pressed={selected?.id === u.id}
                  onClick={() => {
                    setSelected(u);
                    setPin('');
                  }}
                >
                  <span class="user-initial" aria-hidden="true">
                    {u.name.slice(0, 1)}
                  </span>
                  <span class="user-name">{u.name}</span>
                  <span class="user-role">{roleLabel(u.role)}</span>
                </button>
              ))}
            </div>
            {selected && (
              <div class={`pin${shake ? ' shake' : ''}`}>
                <div class="pin-dots" aria-label={`رمز ${digits(pin.length)} رقم`} role="img">
                  {Array.from({ length: dots }, (_, i) => (
                    <span key={i} class={i < pin.length ? 'dot on' : 'dot'} />
                  ))}
                </div>
                <div class="pin-pad">
                  {['1', '2', '3', '4', '5', '6', '7', '8', '9'].map((d) => (
                    <button key={d} class="pin-key" onClick={() => press(d)}>
                      {digits(d)}
                    </button>
                  ))}
                  <button class="pin-key pin-key-small" onClick={() => setPin('')}>
                    پاک
                  </button>
                  <button class="pin-key" onClick={() => press('0')}>
                    {digits('0')}
                  </button>
                  <button class="pin-key" aria-label="حذف آخرین رقم" onClick={() => setPin((p) => p.slice(0, -1))}>
                    <Icon name="backspace" />
                  </button>
                </div>
                <button ref={submitRef} class="btn btn-primary btn-block" disabled={busy} onClick={() => void submit()}>
                  ورود
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </main>
  );
}
