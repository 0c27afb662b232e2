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
  free?: boolean;
  game_exact?: number;
  rate_per_hour: number;
  buffet_amount?: number;
  service_amount?: number;
  in_special?: boolean;
  total: number;
  [k: string]: unknown;
}

export interface CustomerLite {
  id: number;
  name: string;
  phone: string;
  visits: number;
  wallet: number;
  debt: number;
  discount_percent: number;
}

export interface Customer extends CustomerLite {
  note?: string;
  spent?: number;
  [k: string]: unknown;
}

export interface Segment {
  id: number;
  station_id: number;
  station_name: string;
  plan_id: string;
  plan_label: string;
  price: number;
  special_price: number;
  started_at: number;
  ended_at: number | null;
}

export interface Item {
  id: number;
  product_id: number;
  name: string;
  kind: string;
  icon: string;
  qty: number;
  unit_price: number;
  total: number;
}

export interface Session {
  id: number;
  station_id?: number;
  status: string;
  started_at?: number;
  planned_minutes?: number | null;
  note?: string;
  customer?: CustomerLite | null;
  plan_id?: string;
  plan_label?: string;
  tariff_id?: number;
  segments?: Segment[];
  items?: Item[];
  quote?: Quote;
  [k: string]: unknown;
}

export interface Plan {
  id: string;
  label: string;
  price: number;
  special_price: number;
}

export interface Tariff {
  id: number;
  name: string;
  plans: Plan[];
  special?: { enabled?: boolean; label?: string; windows?: { from: string; to: string; days?: number[] }[] };
}

export interface Product {
  id: number;
  code?: string;
  name: string;
  category_id: number;
  kind: string;
  price: number;
  stock: number;
  track_stock: boolean;
  icon?: string;
  active?: boolean;
  sort?: number;
}

export interface Category {
  id: number;
  name: string;
  sort?: number;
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
  // The station's next booking within the coming hours (the floor only).
  next_reservation?: Reservation | null;
}

export type ReservationStatus = 'booked' | 'arrived' | 'no_show' | 'cancelled';

export interface Reservation {
  id: number;
  station_id: number; // 0 for any station of station_kind
  station_kind: string;
  start_at: number;
  minutes: number;
  customer: CustomerLite | null;
  name: string;
  phone: string;
  party: number;
  note: string;
  status: ReservationStatus;
  session_id: number;
  created_at: number;
  user: string;
}

export interface WaitEntry {
  id: number;
  name: string;
  phone: string;
  party: number;
  station_kind: string;
  note: string;
  created_at: number;
  user: string;
}

export interface Boot {
  settings: Settings;
  stations: Station[];
  tariffs: Tariff[] | null;
  products: Product[] | null;
  categories: Category[] | null;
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

// A payment row of a bill (or of a wallet or debt movement).
export interface Payment {
  id: number;
  kind: string; // bill, wallet_charge, debt_settle, wallet_withdraw
  bill_id: number;
  customer_id: number;
  method_id: string;
  method_name: string;
  method_type: string;
  amount: number;
  note: string;
  void: boolean;
  created_at: number;
  user?: string;
}

// One priced stretch of play on a bill.
export interface Line {
  station_name?: string;
  plan_label: string;
  seconds: number;
  amount: number;
  special_seconds?: number;
  started_at?: number;
  ended_at?: number;
  [k: string]: unknown;
}

export interface Bill {
  id: number;
  number?: number;
  type: string; // session or direct
  session_id: number;
  station_id: number;
  station_name: string;
  customer_id: number;
  customer: CustomerLite | null;
  started_at: number;
  ended_at: number;
  played_seconds: number;
  billed_minutes: number;
  game_exact: number;
  game_amount: number;
  buffet_amount: number;
  service_amount: number;
  discount: number;
  round_adjust: number;
  rounding: number;
  total: number;
  paid: number;
  credit: number;
  due: number;
  status: string; // open, paid, credit, void
  note: string;
  user: string;
  created_at: number;
  void_reason?: string;
  items?: Item[];
  lines?: Line[];
  payments?: Payment[];
}
