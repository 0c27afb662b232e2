// The server's replies as the shell reads them. Screens extend these as
// they need more members.

export interface UserRef {
  id: number;
  name: string;
  role: string;
}

export interface User extends UserRef {
  active?: boolean;
  has_pin?: boolean;
}

export interface AuthInfo {
  required: boolean;
  user: User | null;
  users: UserRef[];
}

export interface PaymentMethod {
  id: string;
  name: string;
  type: string;
  enabled: boolean;
}

export interface GeneralSettings {
  shop_name?: string;
  currency?: string;
  persian_digits?: boolean;
  theme?: string;
  sound?: boolean;
  animations?: boolean;
  phone?: string;
  address?: string;
  receipt_footer?: string;
  poll_seconds?: number;
}

export interface Settings {
  general?: GeneralSettings;
  print?: { paper?: string; auto_print?: boolean };
  payment?: { methods?: PaymentMethod[]; [k: string]: unknown };
  [section: string]: unknown;
}

export interface Quote {
  at: number;
  running: boolean;
  played_seconds: number;
  game_exact?: number;
  rate_per_hour: number;
  buffet_amount?: number;
  service_amount?: number;
  in_special?: boolean;
  total: number;
  [k: string]: unknown;
}

export interface Session {
  id: number;
  status: string;
  quote?: Quote;
  [k: string]: unknown;
}

export interface Station {
  id: number;
  name: string;
  kind: string;
  tariff_id: number;
  color?: string;
  sort?: number;
  active?: boolean;
  note?: string;
  session?: Session | null;
}

export interface Boot {
  settings: Settings;
  stations: Station[];
  tariffs: unknown[] | null;
  products: unknown[] | null;
  categories: unknown[] | null;
  auth: AuthInfo;
  system: Record<string, unknown>;
  server_time?: number;
}

export interface LiveState {
  server_time?: number;
  stations: Station[];
  today: {
    sales: number;
    sessions?: number;
    received?: number;
    open_bills: number;
    open_due: number;
    active_count?: number;
    rate_per_minute: number;
  };
  alerts: { low_stock: number };
}
