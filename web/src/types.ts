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

// One priced stretch of play: a segment, or the part of one inside or
// outside the special hours.
export interface Line {
  station_name: string;
  plan_label: string;
  seconds: number;
  normal_seconds: number;
  special_seconds: number;
  price: number;
  special_price: number; // effective: price when the segment has none
  amount: number;
  started_at: number;
  ended_at: number;
}

// A priced bill before it is written: a running session's estimate, the
// checkout's figure, or a counter sale's.
export interface Quote {
  at: number;
  played_seconds: number;
  billed_minutes: number;
  free: boolean;
  game_exact: number;
  time_adjust: number;
  game_amount: number;
  buffet_amount: number;
  service_amount: number;
  customer_discount: number;
  manual_discount: number;
  discount: number;
  round_adjust: number;
  rounding: number;
  total: number;
  rate_per_hour: number;
  in_special: boolean;
  running: boolean;
  lines: Line[];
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
  note: string;
  total_spent: number;
  last_visit: number;
  created_at: number;
  last_credit_at?: number; // only when the customer ever took credit
}

// A row of the ledger that moves a customer's wallet and debt.
export interface LedgerEntry {
  id: number;
  account: string; // wallet or debt
  amount: number;
  ref_type: string;
  ref_id: number;
  note: string;
  created_at: number;
  user: string;
}

export interface Segment {
  id: number;
  station_id: number;
  station_name: string;
  tariff_id: number;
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
  category_id: number;
  qty: number;
  unit_price: number;
  total: number;
  created_at: number;
}

export interface Session {
  id: number;
  station_id: number;
  status: string; // active, paused, closed, cancelled
  started_at: number;
  planned_minutes: number | null;
  note: string;
  customer: CustomerLite | null;
  plan_id: string;
  plan_label: string;
  tariff_id: number;
  segments: Segment[];
  items: Item[];
  quote: Quote;
  user: string;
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
  color: string;
  sort: number;
  active: boolean;
  note: string;
  // On the floor only: the running session, or null.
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
  // The server's write count and run the snapshot belongs to.
  version?: number;
  epoch?: string | number;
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

// A payment of a bill as a bill carries it; a refund (money handed back
// for a voided bill) has a negative amount.
export interface Payment {
  id: number;
  method_id: string;
  method_name: string;
  amount: number;
  created_at: number;
  user: string;
}

export interface Bill {
  id: number;
  number: number;
  type: string; // session or direct
  session_id: number;
  station_id: number;
  station_name: string;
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
  workday_id: number;
  void_reason: string;
  // Only on a whole bill (not in lists), each left out when empty.
  items?: Item[];
  lines?: Line[];
  payments?: Payment[];
  refunds?: Payment[];
}

export interface MethodSum {
  id: string;
  name: string;
  type: string;
  bill: number;
  wallet_charge: number;
  debt_settle: number;
  wallet_withdraw: number;
  refunds: number; // handed back for voided bills of closed days (positive)
  expenses: number;
  total_in: number;
  net: number;
}

// The money summary of a workday or of a range.
export interface Summary {
  bills_count: number;
  sessions_count: number;
  direct_count: number;
  played_seconds: number;
  game_exact: number;
  rounding: number;
  game_amount: number;
  buffet_amount: number;
  service_amount: number;
  discount: number;
  round_adjust: number;
  sales_total: number;
  buffet_cost: number;
  buffet_profit: number;
  credit_new: number;
  open_due: number;
  wallet_used: number;
  wallet_charged: number;
  wallet_bonus: number;
  wallet_withdrawn: number;
  debt_settled: number;
  expenses: number;
  refunds: number;
  received_total: number;
  methods: MethodSum[];
  opening_cash: number;
  cash_in: number;
  cash_out: number;
  expected_cash: number;
  void_count: number;
  void_total: number;
  customers_count: number;
  new_customers: number;
  from: number;
  to: number;
}

export interface Workday {
  id: number;
  opened_at: number;
  closed_at: number;
  opening_cash: number;
  counted_cash: number;
  expected_cash: number;
  diff: number;
  note: string;
  user: string;
  total_sales: number;
  received: number;
}
