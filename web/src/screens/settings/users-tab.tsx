// Users tab: PIN login on or off, the roles, and the user list with its
// editor.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp } from '../../state/app-state';
import { useFocusTrap } from '../../ui/focus-trap';
import { useAlive } from '../../ui/use-alive';
import { adminsWithPin, checkUser, loginBlocker, pinDigits, usersWithoutPin, type UserRow } from './logic';
import { Card, Field, Toggle, type TabProps } from './parts';
import { systemApi, type UserBody } from '../../endpoints/system';
import { useAreas } from '../../state/use-areas';

const roleOf = (r: string) => (r === 'admin' ? { label: 'مدیر', cls: 'role-admin', icon: '★' } : { label: 'اپراتور', cls: 'role-op', icon: '●' });

export function UsersTab({ draft, set, checkRef }: TabProps) {
  const app = useApp();
  const alive = useAlive();
  const [users, setUsers] = useState<UserRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [editing, setEditing] = useState<UserRow | 'new' | null>(null);
  const required = draft.security.require_login === true;
  const savedRequired = (app.settings.value.security as { require_login?: boolean } | undefined)?.require_login === true;
  const me = app.user.value;

  async function load() {
    try {
      const r = await systemApi.users();
      if (alive.current) setUsers(r.items ?? []);
    } catch (e) {
      if (alive.current) app.notify((e as Error).message, 'error', 4500);
    } finally {
      if (alive.current) setLoaded(true);
    }
  }
  useEffect(() => void load(), []);
  useAreas(['users'], () => void load());

  checkRef.current = async (d) => {
    if (d.security.require_login !== true) return true;
    if (!adminsWithPin(users).length) {
      app.notify('هیچ مدیر فعالی با رمز وجود ندارد', 'warn', 4500);
      return false;
    }
    const b = loginBlocker(users);
    if (b) {
      app.notify(b.message, 'warn', b.lifetime);
      return false;
    }
    if (!savedRequired)
      return app.confirm({ title: 'فعالسازی ورود با رمز', text: 'از این پس برای کار با برنامه باید کاربر را انتخاب و رمز را وارد کنید. ادامه میدهید؟', confirmLabel: 'فعال شود' });
    return true;
  };

  async function remove(u: UserRow) {
    const admins = adminsWithPin(users);
    if (required && admins.length === 1 && admins[0].id === u.id)
      return app.notify('آخرین مدیر قابل حذف نیست؛ ابتدا ورود با رمز را غیرفعال کنید یا مدیر دیگری بسازید', 'warn', 5000);
    if (!(await app.confirm({ text: `کاربر «${u.name}» حذف شود؟`, confirmLabel: 'حذف', danger: true }))) return;
    const ok = await app.run(() => systemApi.removeUser(u.id), 'کاربر حذف شد');
    if (ok !== undefined) {
      await load();
      await app.loadBoot();
    }
  }

  const noPin = usersWithoutPin(users);
  return (
    <>
      <Card title="ورود با رمز">
        <Toggle
          label="برای کار با برنامه، ورود با رمز لازم باشد"
          checked={required}
          onChange={(on) => {
            if (on) {
              const b = loginBlocker(users);
              if (b) return app.notify(b.message, 'warn', b.lifetime);
            }
            set('security', 'require_login', on);
          }}
        />
        {loaded && !adminsWithPin(users).length && <p class="warn-text">برای فعال کردن ورود، ابتدا حداقل یک «مدیر» فعال با رمز بسازید.</p>}
        {noPin.length > 0 && <p class="warn-text">این کاربران رمز ندارند: {noPin.map((u) => u.name).join('، ')}</p>}
      </Card>
      <div class="role-cards">
        <div class="role-card role-admin">
          <b>مدیر · دسترسی کامل</b>
          <span class="hint">همه کارها از جمله تنظیمات، تعرفهها، ایستگاهها، کالاها، ابطال فاکتور و بازیابی پشتیبان.</span>
        </div>
        <div class="role-card role-op">
          <b>اپراتور · فقط کار روزانه</b>
          <span class="hint">شروع و تسویه بازی، فروش بوفه، مشتریان، کیف پول، تسویه نسیه، هزینهها و پایان روز؛ بدون تنظیمات، ابطال و بازیابی.</span>
        </div>
      </div>
      <Card
        title="کاربران"
        extra={
          <button type="button" class="btn btn-primary" onClick={() => setEditing('new')}>
            کاربر جدید
          </button>
        }
      >
        {loaded && users.length === 0 && <div class="empty">کاربری تعریف نشده — کاربران فقط برای ورود با رمز لازماند.</div>}
        <div class="user-cards">
          {users.map((u) => {
            const r = roleOf(u.role);
            return (
              <div class={`user-card${u.active ? '' : ' off'}`} key={u.id}>
                <span class={`user-icon ${r.cls}`} aria-hidden="true">
                  {r.icon}
                </span>
                <span class="user-main">
                  <b>
                    {u.name}
                    {me?.id === u.id ? ' (شما)' : ''}
                  </b>
                  <span class="st-tags">
                    <span class={`chip ${r.cls}`}>{r.label}</span>
                    <span class="chip">{u.has_pin ? 'رمز دارد' : 'بدون رمز'}</span>
                    {!u.active && <span class="chip">غیرفعال</span>}
                  </span>
                </span>
                <span class="st-actions">
                  <button type="button" class="btn btn-ghost" onClick={() => setEditing(u)}>
                    ویرایش
                  </button>
                  <button type="button" class="icon-btn danger" aria-label={`حذف ${u.name}`} onClick={() => void remove(u)}>
                    ✕
                  </button>
                </span>
              </div>
            );
          })}
        </div>
      </Card>
      {editing && (
        <UserEditor
          user={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={async () => {
            setEditing(null);
            await load();
            await app.loadBoot();
          }}
        />
      )}
    </>
  );
}

function UserEditor({ user, onClose, onSaved }: { user: UserRow | null; onClose: () => void; onSaved: () => Promise<void> }) {
  const app = useApp();
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, onClose);
  const [name, setName] = useState(user?.name ?? '');
  const [role, setRole] = useState(user?.role === 'admin' ? 'admin' : 'operator');
  const [pin, setPin] = useState('');
  const [active, setActive] = useState(user?.active !== false);
  const [busy, setBusy] = useState(false);

  async function save() {
    if (busy) return;
    const msg = checkUser({ name, pin }, !user);
    if (msg) return app.notify(msg, 'error', 4500);
    const body: UserBody = { name: name.trim(), role, active };
    if (pin) body.pin = pin;
    setBusy(true);
    try {
      await systemApi.saveUser(user ? user.id : null, body);
      app.notify(user ? 'کاربر ویرایش شد' : 'کاربر اضافه شد', 'success');
      await onSaved();
    } catch (e) {
      app.notify((e as Error).message, 'error', 4500);
    } finally {
      setBusy(false);
    }
  }

  const title = user ? `ویرایش ${user.name}` : 'کاربر جدید';
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog settings-dialog" role="dialog" aria-modal="true" aria-label={title} ref={box}>
        <h2>{title}</h2>
        <Field label="نام">
          <input class="input" value={name} maxLength={40} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </Field>
        <div class="field">
          <span class="field-label">نقش</span>
          <div class="choices" role="radiogroup" aria-label="نقش">
            {(['admin', 'operator'] as const).map((r) => (
              <button type="button" key={r} role="radio" aria-checked={role === r} class={`tab${role === r ? ' on' : ''}`} onClick={() => setRole(r)}>
                {roleOf(r).label}
              </button>
            ))}
          </div>
        </div>
        <Field label={user ? 'رمز جدید (خالی = بدون تغییر)' : 'رمز عددی (PIN)'}>
          <input
            class="input ltr"
            type="password"
            inputMode="numeric"
            autoComplete="new-password"
            value={pin}
            onInput={(e) => {
              const el = e.target as HTMLInputElement;
              const v = pinDigits(el.value);
              el.value = v;
              setPin(v);
            }}
          />
        </Field>
        <Toggle label={active ? 'فعال' : 'غیرفعال (نمیتواند وارد شود)'} checked={active} onChange={setActive} />
        <div class="dialog-actions">
          <button type="button" class="btn btn-primary" disabled={busy} onClick={() => void save()}>
            ذخیره
          </button>
          <button type="button" class="btn btn-ghost" onClick={onClose}>
            انصراف
          </button>
        </div>
      </div>
    </div>
  );
}
