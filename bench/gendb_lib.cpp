// The benchmark database generator. Each workday is planned in memory as a
// list of timed events (sessions starting and changing, items, checkouts,
// counter sales, wallet and debt operations, expenses, purchases, voids, the
// close), the events are sorted by time and then written in that order, so
// row ids grow with time in every table as they do when the program runs.
// One transaction per workday, prepared statements throughout.
//
// The balances follow the program's own rules: stock changes only with a
// movement, wallet and debt only with a ledger row, a bill's paid figure is
// the sum of its live payments, every money row carries the open workday and
// the day key of its instant, and each closed workday holds its frozen money
// summary.
#include "gendb.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "catalog.h"
#include "db.h"
#include "pricing.h"
#include "settings.h"
#include "json.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Randomness: xoshiro256** seeded through splitmix64, with our own range and
// real-number mapping, so a seed gives the same data with any standard
// library.

class Rng {
 public:
  // Splitmix64 stretches one seed into the four state words. The state must not be all zero,
  // because the generator would then return zero for ever. Seed 0 is fine too: the four counter
  // values differ and the mixing maps different inputs to different outputs, so at most one word
  // can be zero.
  explicit Rng(uint64_t seed) {
    uint64_t x = seed;
    for (auto& w : s_) w = splitmix(x);
  }
  // The result is taken from the second word before the state moves on, and the xors below read
  // words that earlier ones have just changed, so their order matters. One draw more or less
  // anywhere shifts all the draws after it, and the same seed then gives another database;
  // kGeneratorVersion in bench_db.cpp has to go up with such a change.
  uint64_t next() {
    const uint64_t r = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return r;
  }
  // Uniform in [0, n); n > 0.
  uint64_t below(uint64_t n) { return static_cast<uint64_t>((static_cast<__uint128_t>(next()) * n) >> 64); }
  // Uniform in [lo, hi].
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1))); }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
  // result lies in [0, 1) and never reaches 1. That is why chance(1) always succeeds and chance(0)
  // never does.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  // Advances x in place, so repeated calls on the same variable give the successive words.
  static uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t s_[4];
};

// Index into weights, chosen in proportion to them.
template <class W>
size_t pickWeighted(Rng& rng, const W& weights) {
  // Draws a point on the line made of all weights laid end to end and walks along until it falls
  // inside one. With {30, 24, 18, 12, 9, 7} and a draw of 0.5 the point is 50; taking off 30
  // leaves 20, taking off 24 leaves -4, so the answer is index 1. The weights need not add up to
  // 100, but they must not be negative.
  double sum = 0;
  for (double w : weights) sum += w;
  double x = rng.unit() * sum;
  const size_t n = std::size(weights);
  for (size_t i = 0; i < n; ++i) {
    x -= weights[i];
    if (x < 0) return i;
  }
  // Reached only when rounding in the subtractions leaves x at zero or just above it after the
  // last weight.
  return n - 1;
}

// Nearest multiple of step, halves away from zero: 22500 with step 1000 gives 23000. A value under
// half a step gives 0, so callers that need a positive amount put their own lower limit around it.
int64_t roundTo(double v, int64_t step) { return static_cast<int64_t>(std::llround(v / step)) * step; }
int64_t roundUpTo(double v, int64_t step) { return static_cast<int64_t>(std::ceil(v / step - 1e-9)) * step; }

// Swaps each ASCII digit for its Persian form, so 12 becomes ۱۲; a minus sign passes through. The
// Persian digits take two bytes each in UTF-8, hence strings in the table and not single
// characters.
std::string faDigits(int64_t n) {
  static const char* const d[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  std::string s = std::to_string(n), out;
  for (char c : s) out += (c >= '0' && c <= '9') ? d[c - '0'] : std::string(1, c);
  return out;
}

// ---------------------------------------------------------------------------
// Prepared statements on the raw connection: bound in order, run, reset.

class Stmt {
 public:
  // The persistent flag tells SQLite that the statement will be kept and reused for long. When
  // preparing fails, SQLite leaves st_ null and the constructor throws, so the destructor does not
  // run and there is nothing to finalize.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK) {
      throw DbError(std::string(sqlite3_errmsg(db)) + " in: " + sql);
    }
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLite numbers parameters from 1, and each bind call moves n_ on by one, so a chain of calls
  // must follow the order of the question marks in the SQL. Bind all of them before each run(): a
  // reset keeps the old values, and a parameter left out at the end would write the previous row's
  // value again without an error.
  Stmt& i(int64_t v) {
    check(sqlite3_bind_int64(st_, ++n_, v));
    return *this;
  }
  Stmt& d(double v) {
    check(sqlite3_bind_double(st_, ++n_, v));
    return *this;
  }
  Stmt& s(std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be passed and
    // need not outlive the call.
    check(sqlite3_bind_text(st_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // Runs a writing statement; returns the connection's last insert id.
  int64_t run() {
    // The counter is cleared and the statement reset before the result is checked, so the
    // statement is ready for new binds even after a failure. The returned id means something only
    // after an INSERT. After an UPDATE or DELETE it is still the id of an earlier insert on this
    // connection, and the callers ignore it.
    n_ = 0;
    int rc = sqlite3_step(st_);
    sqlite3_reset(st_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw DbError(sqlite3_errmsg(db_));
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int n_ = 0;
};

void execSql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied first because SQLite owns the buffer and the next line frees it.
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    throw DbError(msg + " in: " + sql);
  }
}

// ---------------------------------------------------------------------------
// The catalogue of the generated café.

const char* const kAdmin = "مدیر";
const char* const kMorning = "سارا";
const char* const kEvening = "رضا";

// Starting prices of a tariff. writeCatalogue() keeps these definitions in order, so a position
// here is also the index in tariffs_ and the number that StationGroup::tariff holds; inserting an
// entry in the middle means renumbering the station groups. Popularity is a relative weight for
// the tariff a new group of players asks for first.
struct TariffDef {
  const char* name;
  const char* color;
  std::vector<std::pair<const char*, int64_t>> plans;  // label, hourly price
  int specialPct;                                      // surcharge inside special hours
  bool weekend;                                        // also Thursday and Friday afternoons
  double popularity;
};

const TariffDef kTariffDefs[] = {
    {"پلی‌استیشن ۵",
     "#3d8bff",
     {{"۱ دسته", 80000}, {"۲ دسته", 100000}, {"۳ دسته", 130000}, {"۴ دسته", 160000}, {"آنلاین", 90000}},
     25,
     true,
     40},
    {"پلی‌استیشن ۴", "#5b7cff", {{"۱ دسته", 60000}, {"۲ دسته", 80000}, {"۳ دسته", 100000}, {"۴ دسته", 120000}}, 25, false, 22},
    {"کامپیوتر (PC)", "#00e5ff", {{"عادی", 50000}, {"VIP", 70000}}, 20, true, 24},
    {"واقعیت مجازی", "#ff7a1a", {{"یک نفره", 200000}}, 20, true, 4},
    {"بیلیارد", "#2ee66b", {{"میز", 150000}}, 20, false, 7},
    {"شبیه‌ساز رانندگی", "#ff3b5c", {{"عادی", 180000}, {"مسابقه", 220000}}, 20, true, 3},
};

// A run of stations with the same kind and tariff, named by the prefix and a Persian number from 1
// up to count. The groups add up to 18 + 12 + 16 + 4 + 6 + 4 = 60.
struct StationGroup {
  const char* prefix;
  const char* kind;
  int tariff;  // index into kTariffDefs
  int count;
};

// 60 stations: enough for the evening the data ends on, when every station
// runs a session.
const StationGroup kStationGroups[] = {
    {"PS5", "ps5", 0, 18}, {"PS4", "ps4", 1, 12}, {"PC", "pc", 2, 16},
    {"VR", "vr", 3, 4},    {"بیلیارد", "billiard", 4, 6}, {"سیم ریسینگ", "sim", 5, 4},
};

// The order of the products matters: the first sells most and the weight falls by a fifteenth of
// the popularity with each place, so a sixteenth product would have weight zero and a seventeenth
// a negative one. costShare is the part of the price that the goods cost; it sets the first cost
// here and the purchase price at each restock.
struct CategoryDef {
  const char* name;
  const char* icon;
  const char* color;
  const char* kind;  // goods or service
  bool tracked;
  double costShare;
  double popularity;
  std::vector<std::pair<const char*, int64_t>> products;  // name, price
};

const CategoryDef kCategoryDefs[] = {
    {"نوشیدنی سرد", "🧊", "#00e5ff", "goods", true, 0.65, 30,
     {{"نوشابه کوکا", 25000}, {"نوشابه پپسی", 25000}, {"آب معدنی کوچک", 10000}, {"دوغ", 20000},
      {"انرژی‌زا هایپ", 60000}, {"نوشابه فانتا", 25000}, {"اسپرایت", 25000}, {"آب معدنی بزرگ", 18000},
      {"انرژی‌زا ردبول", 90000}, {"آبمیوه پرتقال", 30000}, {"آبمیوه سیب", 30000}, {"آبمیوه انبه", 35000},
      {"شیرکاکائو", 25000}, {"ماءالشعیر لیمو", 30000}, {"ماءالشعیر هلو", 30000}}},
    {"تنقلات", "🍿", "#ffb020", "goods", true, 0.65, 25,
     {{"چیپس ساده", 30000}, {"پفک", 25000}, {"شکلات شیری", 20000}, {"چیپس سرکه", 30000},
      {"تخمه", 35000}, {"چیپس پیاز", 30000}, {"پفک موتوری", 15000}, {"چوب شور", 20000},
      {"بادام زمینی", 40000}, {"پسته", 120000}, {"کرانچی", 25000}, {"ذرت بوداده", 30000},
      {"بیسکویت", 15000}, {"ویفر", 15000}, {"شکلات تلخ", 35000}}},
    {"کافی‌شاپ", "☕", "#ff7a1a", "goods", false, 0.3, 18,
     {{"چای", 20000}, {"اسپرسو", 50000}, {"نسکافه", 40000}, {"هات‌چاکلت", 60000},
      {"کاپوچینو", 70000}, {"آمریکانو", 55000}, {"لاته", 75000}, {"موکا", 80000},
      {"چای سبز", 25000}, {"دمنوش", 35000}, {"قهوه ترک", 50000}, {"شیک شکلات", 110000},
      {"شیک وانیل", 100000}, {"آیس‌کافی", 90000}, {"لیموناد", 60000}}},
    {"غذا", "🍔", "#ff3b5c", "goods", false, 0.55, 12,
     {{"هات‌داگ", 110000}, {"ساندویچ مرغ", 140000}, {"پیتزا مخصوص", 280000}, {"سیب‌زمینی سرخ‌کرده", 90000},
      {"همبرگر", 180000}, {"ساندویچ الویه", 100000}, {"چیزبرگر", 200000}, {"پیتزا پپرونی", 300000},
      {"ناگت مرغ", 150000}, {"سوسیس بندری", 120000}, {"پاستا", 190000}, {"سالاد سزار", 170000},
      {"تست پنیر", 80000}, {"کرپ", 130000}, {"نودل", 70000}}},
    {"بستنی", "🍦", "#ff8fc7", "goods", true, 0.65, 6,
     {{"بستنی قیفی وانیل", 35000}, {"بستنی چوبی", 25000}, {"بستنی لیوانی", 30000}, {"بستنی قیفی شکلات", 35000},
      {"بستنی سنتی", 45000}, {"بستنی نانی", 30000}, {"بستنی میوه‌ای", 25000}, {"بستنی کاکائویی", 30000},
      {"بستنی توت‌فرنگی", 30000}, {"بستنی پسته", 50000}, {"یخمک", 10000}, {"بستنی مگنوم", 70000},
      {"بستنی دوقلو", 30000}, {"بستنی سیب", 25000}, {"بستنی خانواده", 150000}}},
    {"کیک و شیرینی", "🧁", "#c58b5a", "goods", true, 0.6, 6,
     {{"کیک شکلاتی", 40000}, {"کلوچه", 20000}, {"دونات", 35000}, {"کیک وانیلی", 35000},
      {"کروسان", 45000}, {"مافین", 40000}, {"براونی", 50000}, {"چیزکیک", 90000},
      {"رولت", 30000}, {"کیک یزدی", 25000}, {"نان خامه‌ای", 30000}, {"شیرینی دانمارکی", 40000},
      {"تارت", 60000}, {"کوکی", 25000}, {"بیسکویت کره‌ای", 20000}}},
    {"لوازم گیمینگ", "🎮", "#9b6bff", "goods", true, 0.7, 1,
     {{"باتری قلمی", 40000}, {"باتری نیم‌قلمی", 40000}, {"کابل شارژ دسته", 250000}, {"استیکر", 20000},
      {"کابل شارژ موبایل", 200000}, {"هندزفری", 350000}, {"پد ماوس", 300000}, {"جاکلیدی", 60000},
      {"روکش دسته", 200000}, {"کیف دسته", 400000}, {"پایه شارژ دسته", 900000}, {"ماوس گیمینگ", 1200000},
      {"گیفت‌کارت پلی‌استیشن", 1500000}, {"گیفت‌کارت ایکس‌باکس", 1500000}, {"کیبورد گیمینگ", 2500000}}},
    {"خدمات ویژه", "⭐", "#ffd400", "service", false, 0, 8,
     {{"اجاره هدست", 30000}, {"دسته اضافه", 20000}, {"شارژ موبایل", 15000}, {"اجاره فرمان", 50000},
      {"اتاق VIP", 200000}, {"رزرو تولد", 500000}, {"رزرو تورنمنت", 300000}, {"آموزش بازی", 150000},
      {"پرینت", 5000}, {"عینک سه‌بعدی", 20000}, {"نصب بازی", 100000}, {"اجاره صندلی گیمینگ", 40000},
      {"ضبط گیم‌پلی", 80000}, {"تعمیر دسته", 250000}, {"کپی بازی", 60000}}},
};

const char* const kFirstNames[] = {
    "علی",   "محمد", "حسین", "رضا",  "مهدی", "امیر",  "سینا", "آرش",  "پارسا", "کیان",
    "نیما",  "سامان", "پویا", "بهراد", "آرین", "مهران", "یاسین", "ماهان", "سهیل", "عرفان",
    "سارا",  "مریم", "زهرا", "نگار", "الناز", "مهسا", "ترانه", "هستی", "آیدا", "یاسمن"};
const char* const kLastNames[] = {
    "محمدی", "حسینی", "احمدی", "رضایی", "کریمی", "موسوی", "جعفری", "کاظمی", "رحیمی", "صادقی",
    "قاسمی", "نوری", "عباسی", "زمانی", "شریفی", "تهرانی", "اکبری", "مرادی", "یزدانی", "حیدری",
    "سلیمانی", "باقری", "نجفی", "فرهادی", "طاهری", "بهرامی", "کامرانی", "رستمی", "شفیعی", "امینی"};

// lo and hi bound an evenly spread amount that is then rounded to thousands, and the weight is the
// entry's relative share of the daily expenses.
struct ExpenseDef {
  const char* title;
  const char* category;
  int64_t lo, hi;
  double weight;
};

const ExpenseDef kExpenseDefs[] = {
    {"نان و شیر", "خرید روزانه", 50000, 300000, 30},
    {"مواد اولیه کافی‌شاپ", "خرید روزانه", 200000, 1500000, 25},
    {"نظافت", "نظافت", 100000, 500000, 15},
    {"پیک", "حمل و نقل", 50000, 200000, 12},
    {"تعمیر دسته", "تعمیرات", 300000, 2500000, 6},
    {"اینترنت", "قبوض", 500000, 2000000, 4},
    {"قبض برق", "قبوض", 1000000, 5000000, 4},
    {"حقوق", "حقوق", 5000000, 15000000, 4},
};

const char* const kVoidReasons[] = {"ثبت اشتباه", "مشتری انصراف داد", "قیمت اشتباه", "فاکتور تکراری"};
const char* const kCancelReasons[] = {"ایستگاه اشتباه", "مشتری منصرف شد", "خرابی دستگاه"};

// ---------------------------------------------------------------------------
// Runtime records.

struct TariffRt {
  int64_t id = 0;
  std::string name;
  std::vector<Plan> plans;
  ::Special special;
  // The special-hours rules as text, made once because each segment row stores its own copy of
  // them.
  std::string specialText;
  int specialPct = 0;
};

struct StationRt {
  int64_t id = 0;
  std::string name;
  int tariff = 0;
  // Planning sets this to INT64_MAX while a session still holds the station, so that no search for
  // a free one can return it.
  int64_t freeFrom = 0;  // the station is free from this instant on
};

// The live state of a product, ahead of its row in the database: prices, cost, stock and units
// sold change here first, and flushBalances() writes the dirty ones at the end of the day. Sales
// do not look at the stock, so it may fall below zero until the next restock. costShare stays
// fixed, which lets purchase costs follow the price rises.
struct ProductRt {
  int64_t id = 0;
  std::string name;
  std::string icon;
  std::string kind;
  int64_t categoryId = 0;
  int64_t price = 0;
  int64_t cost = 0;
  double costShare = 0;
  int64_t stock = 0;
  bool tracked = false;
  int64_t sold = 0;
  bool dirty = false;
};

// Held at the customer's index, whose database id is index + 1. Wallet and debt change only
// through Gen::ledger(), which writes the matching row and marks the record dirty; the discount is
// settled when the customer is created.
struct CustomerRt {
  int64_t wallet = 0;
  int64_t debt = 0;
  double discount = 0;
  int debtorPos = -1;  // position in Gen::debtors_, -1 when not owing
  bool dirty = false;
};

// A customer index's habits, fixed by the index.
bool isRegular(size_t c) { return c % 5 == 0; }
// Multiples of 15, so wallet keepers are also regulars. onCharge() and onWithdraw() rely on this
// spacing when they pick a customer directly, and have to change along with it.
bool usesWallet(size_t c) { return c % 15 == 0; }
// Multiples of 35 are regulars as well; those who also keep a wallet are the multiples of 105.
bool usesCredit(size_t c) { return c % 35 == 0; }

// One stretch of play on one station and plan. how tells the way this segment began, so it
// describes the step from the segment before it. For Resume there is a gap between that segment's
// end and this start, and planDay() puts a Pause event at its beginning.
struct SegPlan {
  int station = 0;
  int plan = 0;
  int64_t start = 0;
  int64_t end = 0;  // 0: still open
  enum How : uint8_t { First, PlanChange, Transfer, Resume } how = First;
};

struct ItemPlan {
  int product = 0;
  int64_t qty = 0;
  int64_t at = 0;
};

// A line as written, kept for checkout, voids and cancels.
struct ItemRt {
  int64_t id = 0;
  int product = 0;  // index
  int64_t qty = 0;
  int64_t unitPrice = 0;
  int64_t unitCost = 0;
};

// Carries a session from planning to writing. Planning fixes the times, segments and items;
// planDay() then gives it a bill number if it ends in a checkout, and the event handlers fill in
// the id, the customer and the written lines. A cancelled or still running session keeps billId 0.
struct SessionPlan {
  std::vector<SegPlan> segs;
  std::vector<ItemPlan> items;
  int64_t start = 0;
  int64_t end = 0;  // 0: running
  bool cancel = false;
  const char* cancelReason = "";
  int64_t planned = 0;
  int64_t manualDiscount = 0;
  // set while writing
  int64_t id = 0;
  int64_t billId = 0;
  int customer = -1;
  std::vector<ItemRt> written;
};

struct SalePlan {
  std::vector<ItemPlan> items;
  int64_t billId = 0;
};

// Money of the open workday, for its frozen summary.
struct DayBill {
  // The id is handed out by planDay() in time order and not by SQLite. In a finished record, total
  // less paid less credit is what is still owed on an open bill; credit has moved to the
  // customer's debt and is not counted as paid.
  int64_t id = 0;
  bool session = false;
  int64_t customerId = 0;
  int customer = -1;
  int64_t played = 0, gameExact = 0, rounding = 0, gameAmount = 0, buffet = 0, service = 0, discount = 0,
          roundAdjust = 0, total = 0, cost = 0, paid = 0, credit = 0;
  bool voided = false;
  std::vector<ItemRt> items;
  std::vector<std::pair<int, int64_t>> payments;  // method (-1 wallet), amount
};

enum class PayKind : uint8_t { Bill, WalletCharge, DebtSettle, WalletWithdraw };

// A copy of each payment row of the day for the closing summary. The bill index lets onClose()
// leave out the payments of bills that were voided later.
struct DayPayment {
  PayKind kind;
  int method;   // index into methods_, -1 for the wallet
  int64_t amount;
  int bill;     // index into dayBills_, -1 when not a bill payment
};

// A planned moment of the workday. a is the index of the session or sale, or the shift for a
// login, and b is the segment or item number within the session; the other kinds leave both at 0.
// seq is the order of planning and decides between events at the same millisecond, which std::sort
// alone would leave in any order.
struct Event {
  enum Kind : uint8_t {
    NewCustomer, Login, Restock, PriceRise, TariffRise, SegStart, Pause, Item, Checkout, Cancel, Sale,
    Charge, Withdraw, Settle, Expense, Adjust, Voids, Close
  };
  int64_t at;
  uint32_t seq;
  Kind kind;
  int32_t a;
  int32_t b;
};

// ---------------------------------------------------------------------------

class Gen {
 public:
  // Billing rules and payment methods are copied, while the options are held by reference and must
  // outlive this object.
  Gen(const GenOptions& o, sqlite3* db, const Settings& settings)
      : o_(o), rng_(o.seed), db_(db), billing_(settings.Billing), methods_(settings.Payment.Methods) {}

  GenStats run();

 private:
  // calendar
  int64_t localMs(int dayIndex, int hour, int minute, int second = 0) const;
  int dayOfWeek(int dayIndex) const;
  // A workday runs past midnight but ends long before the next one, so two keys cover it.
  // writeDay() has to set the midnight and both keys before the first money row of the day is
  // written.
  int64_t dayKeyOf(int64_t ms) const { return ms < midnight_ ? keyBefore_ : keyAfter_; }

  void prepare();
  void writeCatalogue(int64_t at, int64_t workdayOpen);
  void planDay(int d, bool last);
  void planSessions(int d, bool last);
  void planTonight(int d);
  void writeDay(int d, bool last);
  void flushBalances();

  // events
  void addEvent(int64_t at, Event::Kind k, int a = 0, int b = 0) { events_.push_back({at, seq_++, k, a, b}); }
  void onNewCustomer(int64_t at);
  void onSegStart(int64_t at, SessionPlan& s, int k);
  void onPause(int64_t at, SessionPlan& s);
  void onItem(int64_t at, SessionPlan& s, int j);
  void onCheckout(int64_t at, SessionPlan& s);
  void onCancel(int64_t at, SessionPlan& s);
  void onSale(int64_t at, SalePlan& sale);
  void onCharge(int64_t at);
  void onWithdraw(int64_t at);
  void onSettle(int64_t at);
  void onExpense(int64_t at);
  void onRestock(int64_t at);
  void onAdjust(int64_t at);
  void onPriceRise(int64_t at);
  void onTariffRise(int64_t at);
  void onVoids(int64_t at);
  void onClose(int64_t at);

  // shared writes
  ItemRt writeItem(int64_t at, int64_t sessionId, int64_t billId, const ItemPlan& p, const std::string& user);
  void stockMove(int product, int64_t qty, int64_t unitCost, const char* reason, int64_t refId, std::string_view note,
                 int64_t at, const std::string& user);
  int64_t payment(PayKind kind, int64_t billId, int64_t customerId, int method, int64_t amount, int64_t at,
                  const std::string& user, int dayBill);
  void ledger(int customer, const char* account, int64_t amount, const char* refType, int64_t refId,
              const std::string& note, int64_t at, const std::string& user);
  void log(int64_t at, const std::string& user, const char* action, const std::string& details);
  // logged: the expense route logs its row; a purchase booked as an
  // expense does not.
  void expense(int64_t at, const std::string& title, const char* category, int64_t amount, int method,
               const std::string& user, bool logged);
  // Pays a new bill the way a café's customers do, filling its paid, credit
  // and payments.
  void settle(int64_t at, DayBill& b, const std::string& user);
  int customerAt();
  int pickProduct();
  int cardOrCash();
  const std::string& userAt(int64_t at) const;
  void setDebt(int c, int64_t debt);
  // Index 0 is id 1, and -1 for no customer becomes 0, the value that the rows carry for an
  // anonymous guest.
  int64_t customerId(int c) const { return c < 0 ? 0 : c + 1; }
  std::string methodName(int m) const { return m < 0 ? "کیف پول" : methods_[m].Name; }

  const GenOptions& o_;
  Rng rng_;
  sqlite3* db_;
  BillingCfg billing_;
  std::vector<PaymentMethod> methods_;
  int mCash_ = 0, mCard_ = 0, mTransfer_ = 0;

  // calendar
  int days_ = 0;
  int y0_ = 0, m0_ = 0, d0_ = 0;  // first day
  int64_t midnight_ = 0, keyBefore_ = 0, keyAfter_ = 0;
  int64_t shiftChange_ = 0;

  // catalogue and people
  std::vector<TariffRt> tariffs_;
  std::vector<StationRt> stations_;
  std::vector<ProductRt> products_;
  std::vector<double> productWeights_;
  std::vector<CustomerRt> customers_;
  // Indexes of the customers who owe something, in no fixed order. setDebt() keeps it in step with
  // debtorPos, so that onSettle() can pick a debtor without searching all customers.
  std::vector<int> debtors_;
  size_t customersTotal_ = 0;
  size_t customersMade_ = 0;
  std::vector<int> newPerDay_;

  // the workday being written
  int64_t workdayId_ = 0;
  int64_t workdayOpenedAt_ = 0;
  int64_t openingCash_ = 0;
  // Runs on across the days, so bill numbers are unique in the whole database.
  int64_t nextBill_ = 1;
  uint32_t seq_ = 0;
  std::vector<Event> events_;
  std::vector<SessionPlan> sessions_;
  std::vector<SalePlan> sales_;
  std::vector<DayBill> dayBills_;
  std::vector<DayPayment> dayPayments_;
  std::vector<std::pair<int, int64_t>> dayExpenses_;
  int64_t dayBonus_ = 0;
  int64_t dayNewCustomers_ = 0;

  GenStats st_;

  std::unique_ptr<Stmt> insCustomer_, insSession_, insSegment_, insItem_, insBill_, insBillLine_, insPayment_, insLedger_,
      insMove_, insLog_, insExpense_, insWorkday_, updWorkday_, updProduct_, updCustomer_, updTariff_,
      voidPayments_, voidBill_, delItems_;
};

// ---- calendar ----

int64_t Gen::localMs(int dayIndex, int hour, int minute, int second) const {
  // Out-of-range fields are allowed, because mktime carries them over: day 40 lands in the right
  // month and hour 26 with minute 15 is 02:15 on the next date. The planning uses this for times
  // after midnight. With tm_isdst at -1 the library works out daylight saving itself, which adding
  // fixed 24-hour steps would get wrong. The result depends on the process's time zone.
  tm t{};
  t.tm_year = y0_ - 1900;
  t.tm_mon = m0_ - 1;
  t.tm_mday = d0_ + dayIndex;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

int Gen::dayOfWeek(int dayIndex) const {
  tm t{};
  t.tm_year = y0_ - 1900;
  t.tm_mon = m0_ - 1;
  t.tm_mday = d0_ + dayIndex;
  // Noon is far from any daylight-saving change at night, so the normalized date cannot slip to a
  // neighbouring day. The answer counts from Sunday as 0, which makes Thursday 4 and Friday 5.
  t.tm_hour = 12;
  t.tm_isdst = -1;
  mktime(&t);
  return t.tm_wday;
}

// ---- set-up ----

void Gen::prepare() {
  // All of these statements live as long as the Gen object and are bound by position. A column
  // added to a list needs its question mark and its bind call at the same place in the handler.
  auto p = [&](const char* sql) { return std::make_unique<Stmt>(db_, sql); };
  // The id is given and not left to SQLite, so customerId() can work it out from the index without
  // a lookup. Wallet and debt start at 0 and are written later by flushBalances().
  insCustomer_ = p("INSERT INTO customers(id,phone,name,note,discount_percent,wallet,debt,created_at) "
                   "VALUES(?,?,?,'',?,0,0,?)");
  insSession_ = p("INSERT INTO sessions(station_id,customer_id,status,plan_id,started_at,ended_at,planned_minutes,"
                  "note,bill_id,cancel_reason,created_at,user) VALUES(?,?,?,?,?,?,?,'',?,?,?,?)");
  insSegment_ = p("INSERT INTO segments(session_id,station_id,station_name,tariff_id,plan_id,plan_label,price,"
                  "special_price,special,started_at,ended_at) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  insItem_ = p("INSERT INTO items(session_id,bill_id,product_id,name,kind,icon,category_id,qty,unit_price,unit_cost,"
               "created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  insBill_ = p("INSERT INTO bills(id,type,session_id,station_id,station_name,customer_id,started_at,ended_at,"
               "played_seconds,billed_minutes,game_exact,game_amount,buffet_amount,service_amount,buffet_cost,"
               "discount,round_adjust,rounding,total,paid,credit,status,note,lines,workday_id,day,created_at,user) "
               "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'',?,?,?,?,?)");
  insBillLine_ = p("INSERT INTO bill_lines(bill_id,pos,plan_label,seconds,amount,started_at,ended_at) "
                   "VALUES(?,?,?,?,?,?,?)");
  insPayment_ = p("INSERT INTO payments(kind,bill_id,customer_id,method_id,method_name,method_type,amount,note,"
                  "workday_id,day,created_at,user) VALUES(?,?,?,?,?,?,?,'',?,?,?,?)");
  insLedger_ = p("INSERT INTO ledger(customer_id,account,amount,ref_type,ref_id,note,created_at,workday_id,user) "
                 "VALUES(?,?,?,?,?,?,?,?,?)");
  insMove_ = p("INSERT INTO stock_moves(product_id,qty,unit_cost,reason,ref_id,note,created_at,user) "
               "VALUES(?,?,?,?,?,?,?,?)");
  insLog_ = p("INSERT INTO logs(at,user,action,details) VALUES(?,?,?,?)");
  insExpense_ = p("INSERT INTO expenses(title,category,amount,method_id,method_name,method_type,note,workday_id,day,"
                  "created_at,user) VALUES(?,?,?,?,?,?,'',?,?,?,?)");
  insWorkday_ = p("INSERT INTO workdays(opened_at,opening_cash) VALUES(?,?)");
  updWorkday_ = p("UPDATE workdays SET closed_at=?, counted_cash=?, expected_cash=?, note='', user=?, summary=? "
                  "WHERE id=?");
  updProduct_ = p("UPDATE products SET price=?, cost=?, stock=?, sold=? WHERE id=?");
  updCustomer_ = p("UPDATE customers SET wallet=?, debt=? WHERE id=?");
  updTariff_ = p("UPDATE tariffs SET plans=? WHERE id=?");
  voidPayments_ = p("UPDATE payments SET void=1 WHERE bill_id=? AND kind='bill'");
  voidBill_ = p("UPDATE bills SET status='void', void_reason=?, voided_at=? WHERE id=?");
  // The test on bill_id limits the delete to lines that belong to no bill, which is what the items
  // of a cancelled session carry.
  delItems_ = p("DELETE FROM items WHERE session_id=? AND bill_id=0");

  // Finds the positions of the methods that the generator pays with: cash by its id, card and
  // transfer by type among the enabled ones. A method that is not found leaves its position at 0,
  // so its payments go to the first method in the list; the list must not be empty. For cards, 0
  // also serves as the sign that none has been found yet.
  for (size_t i = 0; i < methods_.size(); ++i) {
    if (methods_[i].ID == "cash") mCash_ = static_cast<int>(i);
    if (methods_[i].Type == "card" && methods_[i].Enabled && mCard_ == 0) mCard_ = static_cast<int>(i);
    if (methods_[i].Type == "transfer" && methods_[i].Enabled) mTransfer_ = static_cast<int>(i);
  }
}

void Gen::writeCatalogue(int64_t at, int64_t workdayOpen) {
  Stmt tariff(db_, "INSERT INTO tariffs(name,color,plans,special,created_at) VALUES(?,?,?,?,?)");
  for (const auto& def : kTariffDefs) {
    TariffRt t;
    t.name = def.name;
    t.specialPct = def.specialPct;
    int n = 0;
    for (const auto& [label, price] : def.plans) {
      // Plan ids count from p1 within each tariff. The special price is whole-number arithmetic:
      // 80000 with a surcharge of 25 gives 80000 * 125 / 100 = 100000.
      t.plans.push_back(Plan{"p" + std::to_string(++n), label, price, price * (100 + def.specialPct) / 100});
    }
    t.special.Enabled = true;
    t.special.Label = "ساعات شلوغ";
    // The busy window runs over midnight, from 22:00 to 02:00. Weekend tariffs get a second one
    // from 16:00 to 22:00 that ends where this one starts, limited to days 4 and 5, Thursday and
    // Friday.
    t.special.Windows.push_back(Window{"22:00", "02:00", {}});
    if (def.weekend) t.special.Windows.push_back(Window{"16:00", "22:00", {4, 5}});
    t.specialText = specialToText(t.special);
    t.id = tariff.s(t.name).s(def.color).s(plansToText(t.plans)).s(t.specialText).i(at).run();
    tariffs_.push_back(std::move(t));
  }

  Stmt station(db_, "INSERT INTO stations(name,kind,tariff_id,sort,active) VALUES(?,?,?,?,1)");
  for (const auto& g : kStationGroups) {
    for (int k = 1; k <= g.count; ++k) {
      StationRt s;
      s.name = std::string(g.prefix) + " " + faDigits(k);
      s.tariff = g.tariff;
      // The sort number is one more than the stations made so far, so it runs from 1 to 60 across
      // the groups. The kind is stored per station, while the price comes from the tariff's
      // database id and not from its index.
      s.id = station.s(s.name).s(g.kind).i(tariffs_[g.tariff].id).i(static_cast<int64_t>(stations_.size()) + 1).run();
      stations_.push_back(std::move(s));
    }
  }

  Stmt category(db_, "INSERT INTO categories(name,icon,color,sort) VALUES(?,?,?,?)");
  Stmt product(db_,
               "INSERT INTO products(code,name,category_id,kind,price,cost,stock,track_stock,icon,active,sort,"
               "created_at) VALUES(?,?,?,?,?,?,?,?,?,1,?,?)");
  int sort = 0;
  for (const auto& c : kCategoryDefs) {
    int64_t catId = category.s(c.name).s(c.icon).s(c.color).i(++sort).run();
    int rank = 0;
    for (const auto& [name, price] : c.products) {
      ProductRt p;
      p.name = name;
      p.icon = c.icon;
      p.kind = c.kind;
      p.categoryId = catId;
      p.price = price;
      p.costShare = c.costShare;
      p.cost = roundTo(static_cast<double>(price) * c.costShare, 100);
      p.tracked = c.tracked;
      p.stock = c.tracked ? 48 : 0;
      // Taken before the product is added, so it starts at 1: it is the sort number, and with 99
      // added it gives the codes 100, 101 and so on.
      const int n = static_cast<int>(products_.size()) + 1;
      p.id = product.s(std::to_string(99 + n)).s(p.name).i(catId).s(p.kind).i(p.price).i(p.cost).i(p.stock)
                 .i(p.tracked ? 1 : 0).s(p.icon).i(n).i(at).run();
      // The opening stock gets a movement of the same size, so that the stock figure equals the
      // sum of the product's movements from the start. The insert above has already stored the
      // stock, so stockMove() would count it twice.
      if (p.tracked) {
        insMove_->i(p.id).i(p.stock).i(p.cost).s("adjust").i(0).s("موجودی اولیه").i(at).s(kAdmin).run();
        ++st_.stockMoves;
      }
      // Within a category of popularity 30 the first product weighs 30, the second 28 and the
      // fifteenth 2. The entry has the product's index, which is what pickProduct() returns, so
      // both vectors must grow together.
      productWeights_.push_back(c.popularity * (15.0 - rank) / 15.0);
      ++rank;
      products_.push_back(std::move(p));
    }
  }

  Stmt user(db_, "INSERT INTO users(name,role,pin_hash,active,created_at) VALUES(?,?,'',1,?)");
  user.s(kAdmin).s("admin").i(at).run();
  user.s(kMorning).s("operator").i(at).run();
  user.s(kEvening).s("operator").i(at).run();

  execSql(db_, "INSERT INTO meta(key,value) VALUES('seeded','1') "
               "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  // The first workday opens with an empty drawer, matching openingCash_, which is still 0. All
  // money rows written from now on take workdayId_, and onClose() moves it on.
  workdayId_ = insWorkday_->i(workdayOpen).i(0).run();
  workdayOpenedAt_ = workdayOpen;
}

// ---- choices ----

int Gen::customerAt() {
  // Without customers there is nobody to draw and below() needs a positive limit. Otherwise 45 in
  // 100 visits are anonymous, 40 go to a regular and 15 to anyone already registered, who may be a
  // regular too.
  if (customersMade_ == 0) return -1;
  double r = rng_.unit();
  if (r < 0.45) return -1;
  if (r < 0.85) {
    // Counts the multiples of 5 among the indexes made so far, rounding up because index 0 is one
    // of them: 11 customers have the regulars 0, 5 and 10, and (11 + 4) / 5 is 3. This must follow
    // isRegular().
    size_t regulars = (customersMade_ + 4) / 5;
    return static_cast<int>(rng_.below(regulars) * 5);
  }
  return static_cast<int>(rng_.below(customersMade_));
}

int Gen::pickProduct() { return static_cast<int>(pickWeighted(rng_, productWeights_)); }

int Gen::cardOrCash() {
  // Half of the payments are cash, 38 in 100 by card and the remaining 12 by transfer.
  double r = rng_.unit();
  return r < 0.5 ? mCash_ : r < 0.88 ? mCard_ : mTransfer_;
}

const std::string& Gen::userAt(int64_t at) const {
  // The strings are static because the function returns a reference. The shift changes at one
  // instant of the workday, so the hours after midnight still belong to the evening operator.
  static const std::string morning = kMorning, evening = kEvening;
  return at < shiftChange_ ? morning : evening;
}

// ---- planning ----

void Gen::planSessions(int d, bool last) {
  // The number of sessions is 150 scaled by the weekday, by growth from 0.85 on the first day to
  // 1.15 on the last, and by a random factor in the same range. An ordinary weekday halfway
  // through the history with a middling draw gives 150 * 0.88 = 132. The divisor is at least 1 so
  // that a history of one day does not divide by zero.
  const int wd = dayOfWeek(d);
  double factor = (wd == 4) ? 1.25 : (wd == 5) ? 1.35 : (wd == 6) ? 0.95 : 0.88;
  factor *= 0.85 + 0.3 * d / std::max(1, days_ - 1);  // the café grows
  factor *= 0.85 + 0.3 * rng_.unit();
  int count = static_cast<int>(std::lround(150 * factor));
  if (last) count = count / 2;

  // Start times: afternoons and evenings are busiest.
  static const double hourWeights[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 10, 10, 9, 7, 5, 2};  // 10:00 … 24:59
  // The last day takes starts only between 10:00 and 15:59, since the stations are needed again
  // for the fixed evening.
  const int hours = last ? 6 : 15;
  std::vector<double> hw(hourWeights, hourWeights + hours);
  std::vector<int64_t> starts;
  for (int i = 0; i < count; ++i) {
    int h = 10 + static_cast<int>(pickWeighted(rng_, hw));
    starts.push_back(localMs(d, h, 0) + rng_.range(0, 3599) * 1000 + rng_.range(0, 999));
  }
  // Must be in time order: each station remembers just one instant from which it is free, so a
  // session planned out of order would not see the gap before a later one.
  std::sort(starts.begin(), starts.end());
  // Sessions end by 02:15, before the close at 02:30 or later, so each checkout falls into the
  // workday it started in. On the last day they end by 18:30, because planTonight() takes all
  // stations from 18:50 on without asking whether they are free.
  const int64_t endCap = last ? localMs(d, 18, 30) : localMs(d, 26, 15);

  std::vector<double> tariffWeights;
  for (const auto& t : kTariffDefs) tariffWeights.push_back(t.popularity);

  // Draws a station that is free at the given instant, from the wanted tariff if possible and
  // otherwise from any, or returns -1 when none is left. exclude keeps a transfer from choosing
  // the station it is leaving.
  auto freeStation = [&](int64_t at, int preferTariff, int exclude) {
    std::vector<int> pref, any;
    for (int i = 0; i < static_cast<int>(stations_.size()); ++i) {
      if (i == exclude || stations_[i].freeFrom > at) continue;
      any.push_back(i);
      if (stations_[i].tariff == preferTariff) pref.push_back(i);
    }
    const auto& from = !pref.empty() ? pref : any;
    return from.empty() ? -1 : from[rng_.below(from.size())];
  };

  for (int64_t start : starts) {
    int station = freeStation(start, static_cast<int>(pickWeighted(rng_, tariffWeights)), -1);
    if (station < 0) continue;  // a full house: the group goes elsewhere
    SessionPlan s;
    s.start = start;

    // Play time in minutes, then cut into segments.
    double r = rng_.unit();
    int64_t minutes = r < 0.01 ? 1 : r < 0.36 ? rng_.range(20, 60) : r < 0.76 ? rng_.range(60, 120)
                                                 : r < 0.94 ? rng_.range(120, 180) : rng_.range(180, 240);
    static const double segWeights[] = {30, 24, 18, 12, 9, 7};
    // One to six segments, most often one or two. With these weights the average is 2.67 before
    // short sessions are cut back to a single segment.
    int n = 1 + static_cast<int>(pickWeighted(rng_, segWeights));
    int64_t play = minutes * 60000 + rng_.range(0, 59999);
    const int64_t room = endCap - start;
    if (room < 2 * 60000) continue;
    // Pauses last at most 16 minutes each.
    if (play + (n - 1) * 16 * 60000 > room) play = room - (n - 1) * 16 * 60000;
    // Each segment should have ten minutes on average, so 45 minutes of play drawn with five
    // segments become one segment. This also catches a play time that the pauses have pushed below
    // zero: a start just before 01:00 leaves about 75 minutes, while six segments reserve 80 for
    // pauses. Such a session starts again from its drawn minutes, limited to the time left.
    if (play < 10 * 60000 * n) {
      n = 1;
      play = std::min(minutes * 60000, room);
    }
    std::vector<int64_t> cuts;
    // Marks on the play time alone, without the pauses. Two or more segments mean at least 20
    // minutes of play here, so the range is never empty, and the last possible mark still lies
    // before the end of play.
    for (int k = 1; k < n; ++k) cuts.push_back(rng_.range(1, play / 60000 - 1) * 60000 + rng_.range(0, 59999));
    std::sort(cuts.begin(), cuts.end());

    int64_t t = start, used = 0;
    int cur = station;
    // Most groups take the first plan, many the second.
    const int plan = tariffs_[stations_[cur].tariff].plans.size() > 1 && rng_.chance(0.4) ? 1 : 0;
    SegPlan first;
    first.station = cur;
    first.plan = plan;
    first.start = t;
    s.segs.push_back(first);
    // Turns the marks into segments on the clock. used counts the play time handed out, while t is
    // the real time and also moves on during pauses. Each round closes the current segment and,
    // unless it was the last, opens the next one with a change of plan, station or a pause.
    for (int k = 0; k <= static_cast<int>(cuts.size()); ++k) {
      int64_t len = (k < static_cast<int>(cuts.size()) ? cuts[k] : play) - used;
      used += len;
      // Two equal marks would give a segment of no length, so each lasts at least a second.
      t += std::max<int64_t>(len, 1000);
      s.segs.back().end = t;
      if (k == static_cast<int>(cuts.size())) break;
      SegPlan next = s.segs.back();
      next.start = t;
      const auto& plans = tariffs_[stations_[cur].tariff].plans;
      double how = rng_.unit();
      // One change in five tries to move to another station. If none is free, the draw is too high
      // for a plan change and the step becomes a pause and resume instead.
      int dest = how >= 0.8 ? freeStation(t, stations_[cur].tariff, cur) : -1;
      if (dest >= 0) {
        next.how = SegPlan::Transfer;
        stations_[cur].freeFrom = t;
        const auto& destPlans = tariffs_[stations_[dest].tariff].plans;
        // Keeps the same position in the new tariff's plan list, or the first plan when that list
        // is shorter: plan 3 of a four-plan tariff becomes plan 0 on a station with a single plan.
        next.plan = next.plan < static_cast<int>(destPlans.size()) ? next.plan : 0;
        next.station = dest;
        cur = dest;
      } else if (how < 0.45 && plans.size() > 1) {
        next.how = SegPlan::PlanChange;
        int p = static_cast<int>(rng_.below(plans.size() - 1));
        // Chooses among the other plans by drawing from one fewer and stepping over the current
        // one. With five plans and plan 2 in use, a draw of 1 stays 1 and a draw of 2 becomes 3,
        // so the plan always changes.
        next.plan = p >= next.plan ? p + 1 : p;
      } else {
        next.how = SegPlan::Resume;
        next.start = t + rng_.range(3, 15) * 60000 + rng_.range(0, 59999);
        t = next.start;
      }
      // After a transfer this is the new station; the old one was released above at the moment of
      // the move.
      stations_[cur].freeFrom = INT64_MAX;  // held until the session ends
      s.segs.push_back(next);
    }
    s.end = s.segs.back().end;
    // A few minutes pass before the station can be taken again. Here the hold set in the loop is
    // replaced with a real time.
    stations_[cur].freeFrom = s.end + rng_.range(1, 5) * 60000;
    // Sessions of exactly one minute of play are left out, and so is the last day.
    s.cancel = !last && rng_.chance(0.01) && play > 60000;
    if (s.cancel) s.cancelReason = kCancelReasons[rng_.below(std::size(kCancelReasons))];
    if (rng_.chance(0.15)) s.planned = 30 * rng_.range(2, 4);
    if (rng_.chance(0.02)) s.manualDiscount = 10000 * rng_.range(1, 5);

    // Items on a third of the sessions, each product once.
    if (rng_.chance(1.0 / 3) && s.end - s.start > 4 * 60000) {
      int lines = 1 + static_cast<int>(pickWeighted(rng_, std::vector<double>{40, 30, 20, 10}));
      for (int j = 0; j < lines; ++j) {
        int prod = pickProduct();
        bool dup = false;
        for (const auto& it : s.items) dup = dup || it.product == prod;
        if (dup) continue;
        ItemPlan it;
        it.product = prod;
        it.qty = rng_.chance(0.7) ? 1 : rng_.chance(0.75) ? 2 : 3;
        // At least a minute after the start and more than a minute before the end, so the line is
        // written after the session row and before its checkout. A session from 10:00 to 11:00
        // gets its items between 10:01 and 10:59. The length test above keeps the range positive.
        it.at = s.start + 60000 + static_cast<int64_t>(rng_.below(static_cast<uint64_t>(s.end - s.start - 2 * 60000)));
        s.items.push_back(it);
      }
      std::sort(s.items.begin(), s.items.end(), [](const ItemPlan& a, const ItemPlan& b) { return a.at < b.at; });
    }
    sessions_.push_back(std::move(s));
  }
}

// The fixed evening on top of the last day: every station runs a session of
// three segments (a plan change, then a pause and a resume) with four items.
void Gen::planTonight(int d) {
  const int64_t base = localMs(d, 18, 50);
  for (int i = 0; i < static_cast<int>(stations_.size()); ++i) {
    SessionPlan s;
    // One start a minute, so with 60 stations the last session begins before 19:50. Its third
    // segment starts 85 or 90 minutes later, before 21:20, which leaves all events earlier than
    // the 21:30 that run() stores as the end of the data.
    s.start = base + i * 60000 + rng_.range(0, 59999);
    const auto& plans = tariffs_[stations_[i].tariff].plans;
    SegPlan a;
    a.station = i;
    a.plan = 0;
    a.start = s.start;
    a.end = s.start + 40 * 60000;
    SegPlan b = a;
    b.start = a.end;
    b.end = b.start + 35 * 60000;
    if (plans.size() > 1) {
      b.how = SegPlan::PlanChange;
      b.plan = 1;
    } else {
      // A tariff with one plan has nothing to change to, so the second segment follows a pause of
      // five minutes and is moved by that much, keeping its 35 minutes.
      b.how = SegPlan::Resume;
      b.start += 5 * 60000;
      b.end += 5 * 60000;
    }
    SegPlan c = b;
    c.how = SegPlan::Resume;
    c.start = b.end + 10 * 60000;
    c.end = 0;
    s.segs = {a, b, c};
    s.end = 0;
    for (int j = 0; j < 4; ++j) {
      ItemPlan it;
      // Draws again until the product is new to this session, so there must be at least four
      // products that can be drawn.
      do {
        it.product = pickProduct();
      } while (std::any_of(s.items.begin(), s.items.end(), [&](const ItemPlan& x) { return x.product == it.product; }));
      it.qty = 1 + j % 2;
      // At 10, 30, 50 and 70 minutes, which fall into the first two segments with either form of
      // the second one.
      it.at = s.start + (10 + 20 * j) * 60000;
      s.items.push_back(it);
    }
    stations_[i].freeFrom = INT64_MAX;
    sessions_.push_back(std::move(s));
  }
}

// Builds the complete event list of a workday without writing anything. Its random draws come
// before those of the event handlers, and the day's sessions and sales stay in their vectors while
// the events point at them by index.
void Gen::planDay(int d, bool last) {
  events_.clear();
  sessions_.clear();
  sales_.clear();
  seq_ = 0;

  const int64_t open = localMs(d, 10, 0);
  const int64_t lateEnd = last ? localMs(d, 21, 20) : localMs(d, 25, 30);

  for (int i = 0; i < newPerDay_[d]; ++i) addEvent(open + rng_.range(0, lateEnd - open), Event::NewCustomer);
  addEvent(localMs(d, 9, 55) + rng_.range(0, 240000), Event::Login, 0);
  addEvent(localMs(d, 17, 58) + rng_.range(0, 240000), Event::Login, 1);
  addEvent(localMs(d, 10, 10) + rng_.range(0, 600000), Event::Restock);
  addEvent(localMs(d, 16, 30) + rng_.range(0, 600000), Event::Restock);
  // Both price rises come before the 10:00 opening, when no session is running. That keeps a bill
  // consistent: the segment rows store the prices at their start, while quoteOf() reads the
  // current ones at checkout.
  if (d % 120 == 60) addEvent(localMs(d, 9, 30), Event::PriceRise);
  if (d % 180 == 90) addEvent(localMs(d, 9, 40), Event::TariffRise);

  planSessions(d, last);
  if (last) planTonight(d);
  for (int i = 0; i < static_cast<int>(sessions_.size()); ++i) {
    const SessionPlan& s = sessions_[i];
    for (int k = 0; k < static_cast<int>(s.segs.size()); ++k) {
      addEvent(s.segs[k].start, Event::SegStart, i, k);
      // The segment before a resume ends where the pause begins. The first segment is never a
      // Resume, so k - 1 is a valid index.
      if (s.segs[k].how == SegPlan::Resume) addEvent(s.segs[k - 1].end, Event::Pause, i, k);
    }
    for (int j = 0; j < static_cast<int>(s.items.size()); ++j) addEvent(s.items[j].at, Event::Item, i, j);
    if (s.end > 0) addEvent(s.end, s.cancel ? Event::Cancel : Event::Checkout, i);
  }

  const int saleCount = last ? 20 : static_cast<int>(22 + rng_.below(17));
  for (int i = 0; i < saleCount; ++i) {
    SalePlan sale;
    int lines = 1 + static_cast<int>(pickWeighted(rng_, std::vector<double>{55, 30, 15}));
    for (int j = 0; j < lines; ++j) {
      ItemPlan it;
      it.product = pickProduct();
      if (std::any_of(sale.items.begin(), sale.items.end(), [&](const ItemPlan& x) { return x.product == it.product; }))
        continue;
      it.qty = rng_.chance(0.75) ? 1 : 2;
      sale.items.push_back(it);
    }
    sales_.push_back(std::move(sale));
    addEvent(open + rng_.range(0, lateEnd - open), Event::Sale, i);
  }

  const int64_t deskEnd = last ? localMs(d, 21, 0) : localMs(d, 24, 0);
  const int64_t desk = localMs(d, 11, 0);
  auto spread = [&](int n, Event::Kind k) {
    for (int i = 0; i < n; ++i) addEvent(desk + rng_.range(0, deskEnd - desk), k);
  };
  spread(static_cast<int>(4 + rng_.below(5)), Event::Charge);
  spread(rng_.chance(0.35) ? 1 : 0, Event::Withdraw);
  // About 6 in 100 of the customers who owe at the start of the day, with a random part deciding
  // the rounding: 100 debtors give 6 or 7 settlements. With none it may still plan one, which
  // onSettle() ignores if nobody owes by then.
  spread(static_cast<int>(std::lround(debtors_.size() * 0.06 + rng_.unit())), Event::Settle);
  spread(static_cast<int>(2 + rng_.below(3)), Event::Expense);
  if (rng_.chance(0.3)) addEvent(localMs(d, 11, 30) + rng_.range(0, 3600000), Event::Adjust);
  // The voids come at 01:40 and the close between 02:30 and 02:40, in that order, because the
  // summary has to leave the voided bills out. The last day gets neither and its workday stays
  // open.
  if (!last) {
    addEvent(localMs(d, 25, 40), Event::Voids);
    addEvent(localMs(d, 26, 30) + rng_.range(0, 600000), Event::Close);
  }

  std::sort(events_.begin(), events_.end(),
            [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; });
  // Bill numbers follow the order in which bills are made.
  for (const Event& e : events_) {
    // Known before anything is written, so the session row and its item lines can carry the bill
    // number long before the checkout creates the bill.
    if (e.kind == Event::Checkout) sessions_[e.a].billId = nextBill_++;
    if (e.kind == Event::Sale) sales_[e.a].billId = nextBill_++;
  }
}

// ---- shared writes ----

void Gen::log(int64_t at, const std::string& user, const char* action, const std::string& details) {
  insLog_->i(at).s(user).s(action).s(details).run();
  ++st_.logs;
}

// The way to change stock after the catalogue is written: it moves the figure in memory and writes
// a movement with the same signed quantity, so the two cannot drift apart. Callers that average
// the cost or log the old figure must read the stock first.
void Gen::stockMove(int product, int64_t qty, int64_t unitCost, const char* reason, int64_t refId,
                    std::string_view note, int64_t at, const std::string& user) {
  ProductRt& p = products_[product];
  p.stock += qty;
  p.dirty = true;
  insMove_->i(p.id).i(qty).i(unitCost).s(reason).i(refId).s(note).i(at).s(user).run();
  ++st_.stockMoves;
}

// Freezes the current price and cost in the line, and returns them for the checkout, so a later
// change to the product does not alter it. Tracked goods also leave the stock at once, with the
// line's id as the reference; services and untracked goods write no movement.
ItemRt Gen::writeItem(int64_t at, int64_t sessionId, int64_t billId, const ItemPlan& ip, const std::string& user) {
  const ProductRt& p = products_[ip.product];
  ItemRt it;
  it.product = ip.product;
  it.qty = ip.qty;
  it.unitPrice = p.price;
  it.unitCost = p.cost;
  it.id = insItem_->i(sessionId).i(billId).i(p.id).s(p.name).s(p.kind).s(p.icon).i(p.categoryId).i(ip.qty).i(p.price)
              .i(p.cost).i(at).run();
  ++st_.items;
  if (p.tracked && p.kind == "goods") stockMove(ip.product, -ip.qty, p.cost, "sale", it.id, "", at, user);
  return it;
}

// method is an index into methods_, or negative for the wallet. The names in kinds follow the
// order of PayKind, so the two must change together. The row id is returned because wallet and
// debt ledger rows refer to it. This does not touch any balance; the caller writes the ledger
// rows.
int64_t Gen::payment(PayKind kind, int64_t billId, int64_t customerId, int method, int64_t amount, int64_t at,
                     const std::string& user, int dayBill) {
  static const char* const kinds[] = {"bill", "wallet_charge", "debt_settle", "wallet_withdraw"};
  const bool wallet = method < 0;
  int64_t id = insPayment_->s(kinds[static_cast<int>(kind)])
                   .i(billId)
                   .i(customerId)
                   .s(wallet ? "wallet" : methods_[method].ID)
                   .s(wallet ? "کیف پول" : methods_[method].Name)
                   .s(wallet ? "wallet" : methods_[method].Type)
                   .i(amount)
                   .i(workdayId_)
                   .i(dayKeyOf(at))
                   .i(at)
                   .s(user)
                   .run();
  ++st_.payments;
  dayPayments_.push_back({kind, method, amount, dayBill});
  return id;
}

void Gen::setDebt(int c, int64_t debt) {
  CustomerRt& cu = customers_[c];
  cu.debt = debt;
  // A customer who starts to owe is appended to debtors_. One who stops is taken out without
  // shifting the rest, by moving the last entry into the gap: clearing customer 3 in [3, 8, 5]
  // leaves [5, 8]. When the customer is the last entry itself, the move does nothing, and
  // debtorPos must be set to -1 after it, as below.
  if (debt > 0 && cu.debtorPos < 0) {
    cu.debtorPos = static_cast<int>(debtors_.size());
    debtors_.push_back(c);
  } else if (debt <= 0 && cu.debtorPos >= 0) {
    int lastC = debtors_.back();
    debtors_[cu.debtorPos] = lastC;
    customers_[lastC].debtorPos = cu.debtorPos;
    debtors_.pop_back();
    cu.debtorPos = -1;
  }
}

// Changes a balance and writes its row in one step; the amount is signed, positive for money added
// to the wallet or to the debt. A zero amount writes nothing, which callers use for a charge
// without a bonus or a void without anything to give back. Any account other than debt counts as
// the wallet.
void Gen::ledger(int customer, const char* account, int64_t amount, const char* refType, int64_t refId,
                 const std::string& note, int64_t at, const std::string& user) {
  if (amount == 0) return;
  CustomerRt& c = customers_[customer];
  if (std::string_view(account) == "debt") {
    setDebt(customer, c.debt + amount);
  } else {
    c.wallet += amount;
  }
  c.dirty = true;
  insLedger_->i(customerId(customer)).s(account).i(amount).s(refType).i(refId).s(note).i(at).i(workdayId_).s(user).run();
  ++st_.ledger;
  if (std::string_view(refType) == "wallet_bonus") dayBonus_ += amount;
}

// method must be a real position in methods_, as expenses are not paid from a wallet. The amount
// is also kept in dayExpenses_, from which onClose() works out the cash that left the drawer.
void Gen::expense(int64_t at, const std::string& title, const char* category, int64_t amount, int method,
                  const std::string& user, bool logged) {
  const PaymentMethod& m = methods_[method];
  insExpense_->s(title).s(category).i(amount).s(m.ID).s(m.Name).s(m.Type).i(workdayId_).i(dayKeyOf(at)).i(at).s(user)
      .run();
  ++st_.expenses;
  dayExpenses_.push_back({method, amount});
  if (logged) log(at, user, "expense", fmt::format("ثبت هزینه «{}» مبلغ {}", title, amount));
}

// The bill's payments: cash, card and transfer for most, the wallet for
// customers who keep one, credit for the few who run a tab, now and then a
// split payment or an unpaid rest.
void Gen::settle(int64_t at, DayBill& b, const std::string& user) {
  const int idx = static_cast<int>(dayBills_.size());  // b is appended by the caller after this
  int64_t due = b.total;
  // Books one part of the bill: the payment row, the record for voids, and the shift from due to
  // paid. Amounts of zero or less are skipped, so a full credit can ask for the empty rest to be
  // paid. due is shared with the code below and shrinks with each call.
  auto pay = [&](int method, int64_t amount) {
    if (amount <= 0) return;
    payment(PayKind::Bill, b.id, b.customerId, method, amount, at, user, idx);
    b.payments.push_back({method, amount});
    b.paid += amount;
    due -= amount;
    if (method < 0) ledger(b.customer, "wallet", -amount, "bill", b.id, fmt::format("پرداخت فاکتور #{}", b.id), at, user);
  };
  if (due <= 0) return;
  if (b.customer >= 0) {
    CustomerRt& c = customers_[b.customer];
    // Uses as much of the wallet as there is, up to the whole bill; what remains goes on to credit
    // or to the ordinary methods.
    if (usesWallet(b.customer) && c.wallet > 0 && rng_.chance(0.75)) pay(-1, std::min(c.wallet, due));
    if (due > 0 && usesCredit(b.customer) && rng_.chance(0.35)) {
      // Half of the tabs take all that is due, the others about half of it: 45000 gives a credit
      // of 23000 and a payment of 22000. The smaller of credit and due is taken afterwards, since
      // the minimum of 1000 could exceed a small rest.
      int64_t credit = rng_.chance(0.5) ? due : std::max<int64_t>(1000, roundTo(due / 2.0, 1000));
      credit = std::min(credit, due);
      pay(cardOrCash(), due - credit);
      b.credit = credit;
      due -= credit;
      ledger(b.customer, "debt", credit, "bill", b.id, fmt::format("نسیه فاکتور #{}", b.id), at, user);
      return;
    }
  }
  if (due <= 0) return;
  double r = rng_.unit();
  if (r < 0.004) {
    pay(mCash_, roundTo(due * rng_.unit() / 2, 1000));  // the rest stays open
  } else if (r < 0.03 && due >= 20000) {
    int64_t part = roundTo(due * (0.3 + 0.4 * rng_.unit()), 1000);
    pay(mCash_, part);
    // due has already been reduced by the cash part, so the card pays the remainder exactly. With
    // 100000 due and a draw of 0.5 it is 50000 each.
    pay(mCard_, due);
  } else {
    pay(cardOrCash(), due);
  }
}

// ---- events ----

void Gen::onNewCustomer(int64_t at) {
  if (customersMade_ >= customersTotal_) return;
  // Customers are created in index order, so the indexes below customersMade_ are those that have
  // a row, and customerAt() draws only from these.
  const size_t c = customersMade_++;
  static const char* const prefixes[] = {"0912", "0935", "0919", "0901", "0921", "0939", "0990", "0917"};
  // The seven-digit suffix is a permutation of the customer's index, so
  // every phone is unique whatever the prefix.
  const uint64_t suffix = (static_cast<uint64_t>(c) * 4827191 + 1234567) % 10000000;
  // Index 0 gives the suffix 1234567 and index 1 gives 6061758. The suffixes do not repeat because
  // the multiplier shares no factor with ten million; a replacement must be odd and not end in 5.
  // Padding to seven digits keeps all numbers at eleven.
  const std::string phone = fmt::format("{}{:07d}", prefixes[rng_.below(std::size(prefixes))], suffix);
  const std::string name = std::string(kFirstNames[rng_.below(std::size(kFirstNames))]) + " " +
                           kLastNames[rng_.below(std::size(kLastNames))];
  CustomerRt& cu = customers_[c];
  // Of the regulars a quarter get 10 percent and 13 in 100 of the others get 5; customers who are
  // not regulars keep 0.
  if (isRegular(c)) cu.discount = rng_.chance(0.25) ? 10 : rng_.chance(0.13) ? 5 : 0;
  insCustomer_->i(customerId(static_cast<int>(c))).s(phone).s(name).d(cu.discount).i(at).run();
  ++st_.customers;
  ++dayNewCustomers_;
}

void Gen::onSegStart(int64_t at, SessionPlan& s, int k) {
  const SegPlan& g = s.segs[k];
  const StationRt& stn = stations_[g.station];
  const TariffRt& t = tariffs_[stn.tariff];
  const Plan& plan = t.plans[g.plan];
  const std::string& user = userAt(at);
  // The session row is written once, at its start, but with its final state: status, end, bill
  // number, and the station and plan of the last segment. The customer is drawn only now, so it is
  // somebody who already exists at this time. The new id must be set before the later segments,
  // pauses and items, and these all come after this event.
  if (k == 0) {
    s.customer = customerAt();
    const SegPlan& lastSeg = s.segs.back();
    const char* status = s.end == 0 ? "active" : s.cancel ? "cancelled" : "closed";
    s.id = insSession_->i(stations_[lastSeg.station].id)
               .i(customerId(s.customer))
               .s(status)
               .s(tariffs_[stations_[lastSeg.station].tariff].plans[lastSeg.plan].ID)
               .i(s.start)
               .i(s.end)
               .i(s.planned)
               .i(s.billId)
               .s(s.cancelReason)
               .i(at)
               .s(user)
               .run();
    ++st_.sessions;
    log(at, user, "session_start", fmt::format("شروع بازی روی {} ({})", stn.name, plan.Label));
  } else if (g.how == SegPlan::PlanChange) {
    // A plan change stays on the same station, so the old plan can be looked up in the current
    // tariff.
    const Plan& old = t.plans[s.segs[k - 1].plan];
    log(at, user, "session_plan", fmt::format("تغییر حالت {} از {} به {}", stn.name, old.Label, plan.Label));
  } else if (g.how == SegPlan::Transfer) {
    log(at, user, "session_transfer",
        fmt::format("انتقال بازی از {} به {}", stations_[s.segs[k - 1].station].name, stn.name));
  } else {
    log(at, user, "session_resume", fmt::format("ادامه جلسه #{}", s.id));
  }
  // The end is known from the plan and written straight away; 0 marks the segment that is still
  // running. Name, prices and special hours are copied into the row, so it keeps them when the
  // tariff changes later.
  insSegment_->i(s.id).i(stn.id).s(stn.name).i(t.id).s(plan.ID).s(plan.Label).i(plan.Price).i(plan.SpecialPrice)
      .s(t.specialText).i(g.start).i(g.end).run();
  ++st_.segments;
}

void Gen::onPause(int64_t at, SessionPlan& s) {
  log(at, userAt(at), "session_pause", fmt::format("توقف موقت جلسه #{}", s.id));
}

void Gen::onItem(int64_t at, SessionPlan& s, int j) {
  // written follows the order of the events, and checkout, cancel and void work from it and not
  // from the planned items.
  s.written.push_back(writeItem(at, s.id, s.billId, s.items[j], userAt(at)));
}

// The session priced at its end through the pricing engine, as checkout does.
static Quote quoteOf(const std::vector<SegPlan>& segs, const std::vector<ItemRt>& items,
                     const std::vector<StationRt>& stations, const std::vector<TariffRt>& tariffs,
                     const std::vector<ProductRt>& products, double percent, int64_t manual, const BillingCfg& b) {
  std::vector<Seg> priced;
  priced.reserve(segs.size());
  for (const auto& g : segs) {
    const StationRt& stn = stations[g.station];
    const TariffRt& t = tariffs[stn.tariff];
    Seg x;
    x.Start = g.start;
    x.End = g.end;
    x.StationName = stn.name;
    x.PlanLabel = t.plans[g.plan].Label;
    // Reads the tariff as it is now, which matches the stored segments only because tariffs do not
    // change while a session runs.
    x.Price = t.plans[g.plan].Price;
    x.SpecialPrice = t.plans[g.plan].SpecialPrice;
    x.Special = t.special;
    priced.push_back(std::move(x));
  }
  int64_t buffet = 0, service = 0, cost = 0;
  for (const auto& it : items) {
    // Services are summed apart and bring no cost. The unit price comes from the line as it was
    // written, not from the product.
    if (products[it.product].kind == "service") {
      service += it.qty * it.unitPrice;
    } else {
      buffet += it.qty * it.unitPrice;
      cost += it.qty * it.unitCost;
    }
  }
  return buildQuote(buffet, service, cost, manual, percent, computeGame(priced, b), b);
}

void Gen::onCheckout(int64_t at, SessionPlan& s) {
  const std::string& user = userAt(at);
  const double percent = s.customer >= 0 ? customers_[s.customer].discount : 0;
  // The customer's percentage and the manual discount both go into the quote, which settles the
  // total before any payment is planned.
  Quote q = quoteOf(s.segs, s.written, stations_, tariffs_, products_, percent, s.manualDiscount, billing_);
  const StationRt& stn = stations_[s.segs.back().station];

  DayBill b;
  b.id = s.billId;
  b.session = true;
  b.customer = s.customer;
  b.customerId = customerId(s.customer);
  b.played = q.PlayedSeconds;
  b.gameExact = q.Free ? 0 : q.GameExact;
  b.rounding = q.Rounding;
  b.gameAmount = q.GameAmount;
  b.buffet = q.BuffetAmount;
  b.service = q.ServiceAmount;
  b.discount = q.Discount;
  b.roundAdjust = q.RoundAdjust;
  b.total = q.Total;
  b.cost = q.BuffetCost;
  b.items = s.written;

  // Payments are decided first, so the bill row is written once with its
  // final paid, credit and status.
  const std::string lines = dumpJson(toJsonList(q.Lines));
  // Payments and ledger rows are written ahead of the bill row they name, which works because the
  // bill number is already known. settle() records the payments under the next position in
  // dayBills_, so no other bill may be added between this call and the push at the end.
  settle(at, b, user);
  const int64_t due = b.total - b.paid - b.credit;
  // An unpaid rest wins over credit, and credit over paid. A bill with a total of 0 has nothing
  // due and counts as paid.
  const char* status = due > 0 ? "open" : b.credit > 0 ? "credit" : "paid";
  insBill_->i(b.id).s("session").i(s.id).i(stn.id).s(stn.name).i(b.customerId).i(s.start).i(at).i(b.played)
      .d(q.BilledMinutes).i(b.gameExact).i(b.gameAmount).i(b.buffet).i(b.service).i(b.cost).i(b.discount)
      .i(b.roundAdjust).i(b.rounding).i(b.total).i(b.paid).i(b.credit).s(status).s(lines).i(workdayId_)
      .i(dayKeyOf(at)).i(at).s(user).run();
  // As insertBill writes them: one row per priced line, in order.
  for (size_t k = 0; k < q.Lines.size(); ++k) {
    const Line& l = q.Lines[k];
    insBillLine_->i(b.id).i(static_cast<int64_t>(k)).s(l.PlanLabel).i(l.Seconds).i(l.Amount).i(l.StartedAt)
        .i(l.EndedAt).run();
  }
  ++st_.bills;
  for (const auto& it : b.items) {
    // Units sold are counted at checkout and not when the item is ordered, so a cancelled session
    // has nothing to take back there.
    products_[it.product].sold += it.qty;
    products_[it.product].dirty = true;
  }
  log(at, user, "checkout", fmt::format("تسویه {} — فاکتور #{} مبلغ {}", stn.name, b.id, b.total));
  dayBills_.push_back(std::move(b));
}

void Gen::onCancel(int64_t at, SessionPlan& s) {
  const std::string& user = userAt(at);
  const double percent = s.customer >= 0 ? customers_[s.customer].discount : 0;
  // Priced only for the log entry, without the manual discount; no bill is made.
  Quote q = quoteOf(s.segs, s.written, stations_, tariffs_, products_, percent, 0, billing_);
  // Each tracked line goes back to the stock with a movement that refers to its id, and the lines
  // are deleted afterwards. The earlier sale movements stay, so the two cancel out in the sum
  // while the trace is kept.
  for (const auto& it : s.written) {
    if (products_[it.product].tracked && products_[it.product].kind == "goods")
      stockMove(it.product, it.qty, it.unitCost, "return", it.id, "", at, user);
  }
  if (!s.written.empty()) {
    delItems_->i(s.id).run();
    st_.items -= static_cast<int64_t>(s.written.size());
  }
  log(at, user, "session_cancel",
      fmt::format("لغو بازی {} (مدت {} دقیقه، مبلغ {}) — دلیل: {}", stations_[s.segs.back().station].name,
                  q.PlayedSeconds / 60, q.Total, s.cancelReason));
}

void Gen::onSale(int64_t at, SalePlan& sale) {
  const std::string& user = userAt(at);
  DayBill b;
  b.id = sale.billId;
  // A quarter of the sales ask customerAt(), which itself answers nobody in 45 of 100 cases, so
  // about 14 in 100 sales end up with a customer.
  b.customer = rng_.chance(0.25) ? customerAt() : -1;
  b.customerId = customerId(b.customer);
  int64_t buffet = 0, service = 0, cost = 0;
  for (const auto& ip : sale.items) {
    const ProductRt& p = products_[ip.product];
    if (p.kind == "service") {
      service += ip.qty * p.price;
    } else {
      buffet += ip.qty * p.price;
      cost += ip.qty * p.cost;
    }
  }
  // Sales get no customer discount: the café's discount covers play time.
  Quote q = buildQuote(buffet, service, cost, 0, 0, GameResult{}, billing_);
  b.buffet = q.BuffetAmount;
  b.service = q.ServiceAmount;
  b.cost = q.BuffetCost;
  b.discount = q.Discount;
  b.roundAdjust = q.RoundAdjust;
  b.rounding = q.Rounding;
  b.total = q.Total;
  settle(at, b, user);
  const int64_t due = b.total - b.paid - b.credit;
  const char* status = due > 0 ? "open" : b.credit > 0 ? "credit" : "paid";
  insBill_->i(b.id).s("direct").i(0).i(0).s("فروش بوفه").i(b.customerId).i(at).i(at).i(0).d(0).i(0).i(0).i(b.buffet)
      .i(b.service).i(b.cost).i(b.discount).i(b.roundAdjust).i(b.rounding).i(b.total).i(b.paid).i(b.credit)
      .s(status).s("[]").i(workdayId_).i(dayKeyOf(at)).i(at).s(user).run();
  ++st_.bills;
  for (const auto& ip : sale.items) {
    // The lines belong to a bill and to no session, hence session id 0. Their stock movements
    // follow the bill row here, while in a session they come at the time of the order.
    b.items.push_back(writeItem(at, 0, b.id, ip, user));
    products_[ip.product].sold += ip.qty;
    products_[ip.product].dirty = true;
  }
  log(at, user, "sale", fmt::format("فروش مستقیم بوفه — فاکتور #{} مبلغ {}", b.id, b.total));
  dayBills_.push_back(std::move(b));
}

void Gen::onCharge(int64_t at) {
  if (customersMade_ == 0) return;
  // Picks among the wallet keepers, the multiples of 15. With 16 customers (16 + 14) / 15 is 2, so
  // the choice is index 0 or 15.
  const int c = static_cast<int>(rng_.below((customersMade_ + 14) / 15) * 15);
  const std::string& user = userAt(at);
  static const int64_t amounts[] = {200000, 300000, 500000, 1000000};
  const int64_t amount = amounts[rng_.below(4)];
  // A charge of 1000000 earns 150000 and one of 500000 earns 50000; smaller ones earn nothing, and
  // ledger() then writes no bonus row. The bonus is not part of the payment, so it adds to the
  // wallet but not to the money received.
  const int64_t bonus = amount >= 1000000 ? 150000 : amount >= 500000 ? 50000 : 0;
  const int method = cardOrCash();
  int64_t pay = payment(PayKind::WalletCharge, 0, customerId(c), method, amount, at, user, -1);
  ledger(c, "wallet", amount, "wallet_charge", pay, "شارژ کیف پول (" + methodName(method) + ")", at, user);
  ledger(c, "wallet", bonus, "wallet_bonus", pay, "هدیه شارژ", at, user);
  log(at, user, "wallet", fmt::format("شارژ کیف پول مشتری #{} مبلغ {} + هدیه {}", customerId(c), amount, bonus));
}

void Gen::onWithdraw(int64_t at) {
  if (customersMade_ == 0) return;
  // Tries up to twenty wallet keepers and gives up quietly if all the chosen wallets are empty.
  for (int tries = 0; tries < 20; ++tries) {
    const int c = static_cast<int>(rng_.below((customersMade_ + 14) / 15) * 15);
    const int64_t wallet = customers_[c].wallet;
    if (wallet <= 0) continue;
    // Mostly the whole balance, otherwise about half. The clamp matters for tiny wallets: half of
    // 900 rounds to 0, and the lower limit makes it 1, so the payment is never zero or more than
    // the wallet holds.
    const int64_t amount = rng_.chance(0.6) ? wallet : std::clamp<int64_t>(roundTo(wallet / 2.0, 1000), 1, wallet);
    const std::string& user = userAt(at);
    int64_t pay = payment(PayKind::WalletWithdraw, 0, customerId(c), mCash_, amount, at, user, -1);
    log(at, user, "wallet", fmt::format("برداشت از کیف پول مشتری #{} مبلغ {}", customerId(c), amount));
    ledger(c, "wallet", -amount, "wallet_withdraw", pay,
           "استرداد وجه کیف پول (" + methodName(mCash_) + ")", at, user);
    return;
  }
}

void Gen::onSettle(int64_t at) {
  if (debtors_.empty()) return;
  const int c = debtors_[rng_.below(debtors_.size())];
  const CustomerRt& cu = customers_[c];
  // Either the whole debt or about half, at least 1000 but never more than is owed. The amount is
  // fixed here because cu refers to the live record, and the ledger call at the end changes its
  // debt.
  int64_t amount = rng_.chance(0.6) ? cu.debt : std::min(cu.debt, std::max<int64_t>(1000, roundTo(cu.debt / 2.0, 1000)));
  // The wallet is used only when it covers the whole amount, so it cannot go negative. Such a
  // payment takes two ledger rows, one lowering the wallet and one the debt.
  const int method = (cu.wallet >= amount && rng_.chance(0.3)) ? -1 : cardOrCash();
  const std::string& user = userAt(at);
  int64_t pay = payment(PayKind::DebtSettle, 0, customerId(c), method, amount, at, user, -1);
  if (method < 0) ledger(c, "wallet", -amount, "debt_settle", pay, "تسویه بدهی از کیف پول", at, user);
  log(at, user, "debt", fmt::format("تسویه بدهی مشتری #{} مبلغ {} ({})", customerId(c), amount, methodName(method)));
  ledger(c, "debt", -amount, "debt_settle", pay, "تسویه بدهی (" + methodName(method) + ")", at, user);
}

void Gen::onExpense(int64_t at) {
  std::vector<double> w;
  for (const auto& e : kExpenseDefs) w.push_back(e.weight);
  const ExpenseDef& e = kExpenseDefs[pickWeighted(rng_, w)];
  const int64_t amount = roundTo(static_cast<double>(rng_.range(e.lo, e.hi)), 1000);
  // 80 in 100 expenses are paid in cash, and the rest is split evenly between card and transfer.
  const int method = rng_.chance(0.8) ? mCash_ : rng_.chance(0.5) ? mCard_ : mTransfer_;
  expense(at, e.title, e.category, amount, method, userAt(at), true);
}

// Goods running low are bought in: the cost becomes the weighted average and
// most purchases are booked as an expense of the day.
void Gen::onRestock(int64_t at) {
  for (int i = 0; i < static_cast<int>(products_.size()); ++i) {
    ProductRt& p = products_[i];
    if (!p.tracked || p.stock >= 12) continue;
    // Expensive goods come in sixes, the others by 24 or 48. The unit cost varies by up to 8
    // percent around the usual share of the current price and is never under 100.
    const int64_t qty = p.price >= 500000 ? 6 : rng_.chance(0.5) ? 24 : 48;
    const int64_t unit = std::max<int64_t>(100, roundTo(p.price * p.costShare * (0.92 + 0.16 * rng_.unit()), 100));
    if (p.stock > 0 && p.cost > 0) {
      // The average has to be taken before stockMove() adds the delivery to the stock. Ten pieces
      // at 16000 and 24 at 17000 give 568000 / 34, rounded to 16706. With no stock left, or a
      // negative one, there is nothing to average and the new unit cost is taken as it is.
      p.cost = std::llround((static_cast<double>(p.cost) * p.stock + static_cast<double>(unit) * qty) / (p.stock + qty));
    } else {
      p.cost = unit;
    }
    stockMove(i, qty, unit, "purchase", 0, "", at, kAdmin);
    // Six purchases in ten are booked as an expense of the day, and the others change only stock
    // and cost.
    if (rng_.chance(0.6)) {
      expense(at, "خرید " + p.name + " (" + std::to_string(qty) + " عدد)", "خرید بوفه", unit * qty,
              rng_.chance(0.7) ? mCash_ : mTransfer_, kAdmin, false);
    }
    at += rng_.range(20000, 90000);
  }
}

void Gen::onAdjust(int64_t at) {
  std::vector<int> tracked;
  for (int i = 0; i < static_cast<int>(products_.size()); ++i)
    if (products_[i].tracked) tracked.push_back(i);
  const int i = tracked[rng_.below(tracked.size())];
  ProductRt& p = products_[i];
  const int64_t old = p.stock;
  // The count is mostly one to three pieces short and otherwise one over, so the movement is never
  // zero. A stock of 40 counted as 38 writes a movement of -2.
  const int64_t counted = rng_.chance(0.8) ? old - rng_.range(1, 3) : old + 1;
  stockMove(i, counted - old, p.cost, "adjust", 0, "شمارش انبار", at, kAdmin);
  log(at, kAdmin, "stock", fmt::format("اصلاح موجودی {} از {} به {}", p.name, old, counted));
}

void Gen::onPriceRise(int64_t at) {
  for (auto& p : products_) {
    // Ten percent more, rounded up to a full thousand: 25000 becomes 27500 and then 28000. The
    // cost stays as it is until the next purchase, whose price follows the new one.
    p.price = roundUpTo(p.price * 1.1, 1000);
    p.dirty = true;
    log(at, kAdmin, "product", "ویرایش کالا " + p.name);
    at += 1000;
  }
}

void Gen::onTariffRise(int64_t at) {
  for (auto& t : tariffs_) {
    for (auto& p : t.plans) {
      // Rounded up to ten thousand, so 80000 becomes 92000 and then 100000, and the special price
      // is worked out again from the rounded figure. Tariffs have no dirty flag and are written at
      // once.
      p.Price = roundUpTo(p.Price * 1.15, 10000);
      p.SpecialPrice = p.Price * (100 + t.specialPct) / 100;
    }
    updTariff_->s(plansToText(t.plans)).i(t.id).run();
    log(at, kAdmin, "tariff", "ویرایش تعرفه " + t.name);
    at += 1000;
  }
}

// Before closing, the manager voids the few bills made in error that day.
void Gen::onVoids(int64_t at) {
  // Looks only at the bills of the open workday made up to this moment. For each voided one it
  // undoes the wallet payments, the credit and the stock, and marks the record so that onClose()
  // counts it apart. Cash and card parts need no row of their own, because the summary skips
  // payments of a voided bill.
  for (auto& b : dayBills_) {
    if (b.voided || !rng_.chance(0.003)) continue;
    at += rng_.range(5000, 60000);
    for (const auto& [method, amount] : b.payments) {
      if (method < 0 && b.customer >= 0) {
        ledger(b.customer, "wallet", amount, "void", b.id, fmt::format("برگشت پرداخت فاکتور باطل‌شده #{}", b.id), at,
               kAdmin);
      }
    }
    voidPayments_->i(b.id).run();
    if (b.credit > 0 && b.customer >= 0) {
      // The customer may have repaid some of the debt since. With a credit of 50000 and only 30000
      // still owed, 30000 are struck off and the other 20000 go to the wallet, so the customer
      // gets back exactly what the bill had put on the tab.
      const int64_t removed = std::max<int64_t>(0, std::min(customers_[b.customer].debt, b.credit));
      ledger(b.customer, "debt", -removed, "void", b.id, fmt::format("حذف نسیه فاکتور باطل‌شده #{}", b.id), at, kAdmin);
      ledger(b.customer, "wallet", b.credit - removed, "void", b.id,
             fmt::format("بازگشت مبلغ تسویه‌شده فاکتور باطل‌شده #{} به کیف پول", b.id), at, kAdmin);
    }
    for (const auto& it : b.items) {
      ProductRt& p = products_[it.product];
      if (p.tracked && p.kind == "goods") stockMove(it.product, it.qty, it.unitCost, "void", it.id, "", at, kAdmin);
      p.sold -= it.qty;
      p.dirty = true;
    }
    const char* reason = kVoidReasons[rng_.below(std::size(kVoidReasons))];
    voidBill_->s(reason).i(at).i(b.id).run();
    log(at, kAdmin, "bill_void", fmt::format("ابطال فاکتور #{} مبلغ {} — دلیل: {}", b.id, b.total, reason));
    b.voided = true;
    ++st_.voids;
  }
}

// The close: the workday's money summary, frozen in the row, and the next
// workday opened at the same instant with the cash left in the drawer.
void Gen::onClose(int64_t at) {
  struct MethodSum {
    int64_t bill = 0, charge = 0, settle = 0, withdraw = 0, expenses = 0;
  };
  // Per-method totals at the same index as methods_. Wallet payments have no place in it, since
  // they bring no new money to the desk.
  std::vector<MethodSum> sums(methods_.size());
  int64_t walletUsed = 0, debtSettledWallet = 0;
  int64_t count = 0, sessionsCount = 0, directCount = 0, played = 0, gameExact = 0, rounding = 0, gameAmount = 0,
          buffet = 0, service = 0, discount = 0, roundAdjust = 0, sales = 0, cost = 0, creditNew = 0, openDue = 0,
          voidCount = 0, voidTotal = 0;
  std::vector<int64_t> customers;
  for (const auto& b : dayBills_) {
    if (b.voided) {
      ++voidCount;
      voidTotal += b.total;
      // A voided bill adds only to the void count and total and stays out of the sales figures.
      continue;
    }
    ++count;
    (b.session ? sessionsCount : directCount)++;
    played += b.played;
    gameExact += b.gameExact;
    rounding += b.rounding;
    gameAmount += b.gameAmount;
    buffet += b.buffet;
    service += b.service;
    discount += b.discount;
    roundAdjust += b.roundAdjust;
    sales += b.total;
    cost += b.cost;
    creditNew += b.credit;
    openDue += b.total - b.paid - b.credit;
    if (b.customerId > 0) customers.push_back(b.customerId);
  }
  std::sort(customers.begin(), customers.end());
  // Counts different customers: unique() only drops neighbours that are equal, hence the sort
  // before it.
  const int64_t customersCount = std::unique(customers.begin(), customers.end()) - customers.begin();
  for (const auto& p : dayPayments_) {
    if (p.bill >= 0 && dayBills_[p.bill].voided) continue;
    if (p.method < 0) {
      // Paying a bill and settling a debt from the wallet both count as wallet money used.
      if (p.kind == PayKind::Bill || p.kind == PayKind::DebtSettle) walletUsed += p.amount;
      if (p.kind == PayKind::DebtSettle) debtSettledWallet += p.amount;
      continue;
    }
    MethodSum& m = sums[p.method];
    switch (p.kind) {
      case PayKind::Bill: m.bill += p.amount; break;
      case PayKind::WalletCharge: m.charge += p.amount; break;
      case PayKind::DebtSettle: m.settle += p.amount; break;
      case PayKind::WalletWithdraw: m.withdraw += p.amount; break;
    }
  }
  for (const auto& [method, amount] : dayExpenses_) sums[method].expenses += amount;

  // Rows: the enabled methods in settings order, then any other method that
  // moved money (by first use).
  std::vector<int> order;
  for (size_t i = 0; i < methods_.size(); ++i)
    if (methods_[i].Enabled) order.push_back(static_cast<int>(i));
  for (size_t i = 0; i < methods_.size(); ++i) {
    const MethodSum& m = sums[i];
    if (!methods_[i].Enabled && (m.bill || m.charge || m.settle || m.withdraw || m.expenses))
      order.push_back(static_cast<int>(i));
  }
  // Debt settled starts with the wallet part, which is in no method's row, and the loop adds the
  // rest. Received money is what came in through the methods: charges, bill payments and
  // settlements.
  int64_t charged = 0, withdrawn = 0, settled = debtSettledWallet, expenses = 0, received = 0, cashIn = 0, cashOut = 0;
  Json rows = Json::array();
  for (int i : order) {
    const MethodSum& m = sums[i];
    const int64_t in = m.charge + m.bill + m.settle;
    charged += m.charge;
    withdrawn += m.withdraw;
    settled += m.settle;
    expenses += m.expenses;
    received += in;
    // Only methods of type cash touch the drawer; their expenses and withdrawals are what left it.
    if (methods_[i].Type == "cash") {
      cashIn += in;
      cashOut += m.expenses + m.withdraw;
    }
    Json r = Json::object();
    r["id"] = methods_[i].ID;
    r["name"] = methods_[i].Name;
    r["type"] = methods_[i].Type;
    r["bill"] = m.bill;
    r["wallet_charge"] = m.charge;
    r["debt_settle"] = m.settle;
    r["wallet_withdraw"] = m.withdraw;
    r["expenses"] = m.expenses;
    r["total_in"] = in;
    r["net"] = in - m.withdraw - m.expenses;
    rows.push_back(std::move(r));
  }
  // An opening sum of 500000 with 3000000 in and 800000 out should leave 2700000.
  const int64_t expected = openingCash_ + cashIn - cashOut;

  Json s = Json::object();
  s["bills_count"] = count;
  s["sessions_count"] = sessionsCount;
  s["direct_count"] = directCount;
  s["played_seconds"] = played;
  s["game_exact"] = gameExact;
  s["rounding"] = rounding;
  s["game_amount"] = gameAmount;
  s["buffet_amount"] = buffet;
  s["service_amount"] = service;
  s["discount"] = discount;
  s["round_adjust"] = roundAdjust;
  s["sales_total"] = sales;
  s["buffet_cost"] = cost;
  s["buffet_profit"] = buffet - cost;
  s["credit_new"] = creditNew;
  s["open_due"] = openDue;
  s["wallet_used"] = walletUsed;
  s["wallet_charged"] = charged;
  s["wallet_bonus"] = dayBonus_;
  s["wallet_withdrawn"] = withdrawn;
  s["debt_settled"] = settled;
  s["expenses"] = expenses;
  s["received_total"] = received;
  s["methods"] = std::move(rows);
  s["opening_cash"] = openingCash_;
  s["cash_in"] = cashIn;
  s["cash_out"] = cashOut;
  s["expected_cash"] = expected;
  s["void_count"] = voidCount;
  s["void_total"] = voidTotal;
  s["customers_count"] = customersCount;
  s["new_customers"] = dayNewCustomers_;
  s["from"] = workdayOpenedAt_;
  s["to"] = at;

  // The drawer agrees in 85 of 100 closes. Otherwise it is off by 1000 to 20000, and seven times
  // out of ten it is short.
  const int64_t counted = rng_.chance(0.85) ? expected : expected + (rng_.chance(0.7) ? -1 : 1) * rng_.range(1, 20) * 1000;
  const std::string& user = kEvening;
  // The old row must be completed before workdayId_ and openingCash_ take the values of the next
  // workday.
  updWorkday_->i(at).i(counted).i(expected).s(user).s(dumpJson(s)).i(workdayId_).run();
  const int64_t nextOpening = 500000 * rng_.range(1, 3);
  const int64_t closedId = workdayId_;
  workdayId_ = insWorkday_->i(at).i(nextOpening).run();
  log(at, user, "workday_close",
      fmt::format("بستن روز کاری #{} — فروش {}، دریافتی {}، صندوق شمارش‌شده {} (انتظار {})", closedId, sales, received,
                  counted, expected));
  workdayOpenedAt_ = at;
  openingCash_ = nextOpening;
}

// ---- writing ----

void Gen::flushBalances() {
  // Writes the figures that changed since the last call, one update per product or customer
  // however many events touched it. It runs inside the transaction of the day, so the committed
  // balances agree with the movements and ledger rows next to them.
  for (auto& p : products_) {
    if (!p.dirty) continue;
    updProduct_->i(p.price).i(p.cost).i(p.stock).i(p.sold).i(p.id).run();
    p.dirty = false;
  }
  for (size_t c = 0; c < customersMade_; ++c) {
    CustomerRt& cu = customers_[c];
    if (!cu.dirty) continue;
    updCustomer_->i(cu.wallet).i(cu.debt).i(customerId(static_cast<int>(c))).run();
    cu.dirty = false;
  }
}

void Gen::writeDay(int d, bool last) {
  // Day keys of this workday's rows: its own date until midnight, the next
  // date after it.
  midnight_ = localMs(d + 1, 0, 0);
  keyBefore_ = dayKey(midnight_ - 1);
  keyAfter_ = dayKey(midnight_);
  shiftChange_ = localMs(d, 18, 0);
  // These belong to one workday and must be empty before its first event, as the payments refer to
  // bills by position.
  dayBills_.clear();
  dayPayments_.clear();
  dayExpenses_.clear();
  dayBonus_ = 0;
  dayNewCustomers_ = 0;

  // Planning needs no transaction because it only fills vectors. After it the events run strictly
  // in sorted order, and the handlers count on that, for example on a session's first segment
  // coming before its items.
  planDay(d, last);
  execSql(db_, "BEGIN");
  for (const Event& e : events_) {
    switch (e.kind) {
      case Event::NewCustomer: onNewCustomer(e.at); break;
      case Event::Login: log(e.at, e.a == 0 ? kMorning : kEvening, "login", "ورود به سیستم"); break;
      case Event::Restock: onRestock(e.at); break;
      case Event::PriceRise: onPriceRise(e.at); break;
      case Event::TariffRise: onTariffRise(e.at); break;
      case Event::SegStart: onSegStart(e.at, sessions_[e.a], e.b); break;
      case Event::Pause: onPause(e.at, sessions_[e.a]); break;
      case Event::Item: onItem(e.at, sessions_[e.a], e.b); break;
      case Event::Checkout: onCheckout(e.at, sessions_[e.a]); break;
      case Event::Cancel: onCancel(e.at, sessions_[e.a]); break;
      case Event::Sale: onSale(e.at, sales_[e.a]); break;
      case Event::Charge: onCharge(e.at); break;
      case Event::Withdraw: onWithdraw(e.at); break;
      case Event::Settle: onSettle(e.at); break;
      case Event::Expense: onExpense(e.at); break;
      case Event::Adjust: onAdjust(e.at); break;
      case Event::Voids: onVoids(e.at); break;
      case Event::Close: onClose(e.at); break;
    }
  }
  flushBalances();
  execSql(db_, "COMMIT");
}

GenStats Gen::run() {
  const auto t0 = std::chrono::steady_clock::now();
  // The history ends on a fixed day, whatever the clock says.
  const int lastY = 2025, lastM = 3, lastD = 20;
  days_ = o_.days > 0 ? o_.days : 0;
  // Counts the days from the day after the same date, years earlier, to the last day, both
  // included: for five years 2020-03-21 to 2025-03-20, which is 1826. Noon and the rounding absorb
  // an hour gained or lost to daylight saving.
  if (days_ == 0) {
    tm first{};
    first.tm_year = lastY - o_.years - 1900;
    first.tm_mon = lastM - 1;
    first.tm_mday = lastD + 1;
    first.tm_hour = 12;
    first.tm_isdst = -1;
    time_t a = mktime(&first);
    tm lastTm{};
    lastTm.tm_year = lastY - 1900;
    lastTm.tm_mon = lastM - 1;
    lastTm.tm_mday = lastD;
    lastTm.tm_hour = 12;
    lastTm.tm_isdst = -1;
    time_t b = mktime(&lastTm);
    days_ = static_cast<int>(std::lround(std::difftime(b, a) / 86400.0)) + 1;
  }
  {
    // Goes back from the last day by letting mktime normalize a day number that may be far below
    // 1. With 31 days it is March -10, which becomes February 18.
    tm first{};
    first.tm_year = lastY - 1900;
    first.tm_mon = lastM - 1;
    first.tm_mday = lastD - (days_ - 1);
    first.tm_hour = 12;
    first.tm_isdst = -1;
    mktime(&first);
    y0_ = first.tm_year + 1900;
    m0_ = first.tm_mon + 1;
    d0_ = first.tm_mday;
  }
  st_.days = days_;

  // 20 000 customers over five years; a tenth of them are there on day one.
  customersTotal_ = std::max<size_t>(200, static_cast<size_t>(std::llround(20000.0 * days_ / 1826)));
  customers_.resize(customersTotal_);
  newPerDay_.assign(days_, 0);
  const size_t initial = customersTotal_ / 10, later = customersTotal_ - initial;
  for (int d = 0; d < days_; ++d) {
    // Taking differences of a running share spreads the customers evenly, and the daily numbers
    // add up to exactly later, with no remainder lost.
    newPerDay_[d] = static_cast<int>(later * (d + 1) / days_ - later * d / days_);
  }

  prepare();
  execSql(db_, "BEGIN");
  const int64_t setUp = localMs(0, 8, 0);
  writeCatalogue(setUp, localMs(0, 8, 30));
  // The first tenth is spread evenly over the hour from 9:00, before the café opens. There are at
  // least 200 customers in total, so initial is never zero.
  for (size_t i = 0; i < initial; ++i) onNewCustomer(localMs(0, 9, 0) + static_cast<int64_t>(i) * 3600000 / initial);
  flushBalances();
  execSql(db_, "COMMIT");

  int64_t prevSessions = 0;
  auto lastReport = t0;
  for (int d = 0; d < days_; ++d) {
    const bool last = d == days_ - 1;
    writeDay(d, last);
    // One line per year; a leftover of less than a year reports with the end.
    const bool yearEnd = (d + 1) % 365 == 0 && days_ - (d + 1) >= 365;
    if (o_.progress && (yearEnd || last)) {
      auto now = std::chrono::steady_clock::now();
      o_.progress(fmt::format("year {}: up to day {}/{}, {} sessions, {:.1f} s", std::max(1, (d + 1) / 365),
                              d + 1, days_, st_.sessions - prevSessions,
                              std::chrono::duration<double>(now - lastReport).count()));
      prevSessions = st_.sessions;
      lastReport = now;
    }
  }
  // Later than all events of the last day; BenchServer reads this value back to set the server's
  // clock.
  st_.nowMs = localMs(days_ - 1, 21, 30);
  execSql(db_, ("INSERT INTO meta(key,value) VALUES('bench_now','" + std::to_string(st_.nowMs) +
                "') ON CONFLICT(key) DO UPDATE SET value=excluded.value")
                   .c_str());
  st_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return st_;
}

}  // namespace

GenStats generateDatabase(const GenOptions& o) {
  const auto t0 = std::chrono::steady_clock::now();
  fs::create_directories(o.outDir);
  const fs::path target = fs::path(o.outDir) / "zarvo.db";
  if (fs::exists(target)) throw std::runtime_error(target.string() + " already exists");
  // Written under another name and renamed at the end, so a run that stops
  // half-way never leaves a zarvo.db behind.
  const fs::path part = fs::path(o.outDir) / "zarvo-gendb.part";
  // Clears what a stopped run may have left, with the write-ahead log and shared-memory files,
  // which must not be applied to a new database of the same name.
  for (const char* ext : {"", "-wal", "-shm"}) fs::remove(part.string() + ext);

  GenStats st;
  {
    auto db = openDB(part.string());
    migrate(*db);
    const Settings settings = loadSettings(*db);
    {
      auto lease = db->acquireWriter();
      sqlite3* h = lease.sqlite().handle();
      // Speed only while generating: these last as long as the connection.
      execSql(h, "PRAGMA synchronous = OFF");
      // A negative value counts in KiB, so this is a cache of 256 MiB.
      execSql(h, "PRAGMA cache_size = -262144");
      execSql(h, "PRAGMA temp_store = MEMORY");
      // Declared after the lease, so it is destroyed first and its prepared statements are
      // finalized while the connection is still held.
      Gen gen(o, h, settings);
      st = gen.run();
      // Bills may name a customer before the generator writes its row.
      execSql(h, (std::string(kRecountCustomerStats) +
                  " IN (SELECT DISTINCT customer_id FROM bills WHERE customer_id>0)")
                     .c_str());
    }
    // The rename moves only the main file. SQLite folds the write-ahead log into it when the last
    // connection closes, so the close has to come first.
    db->close();
  }
  fs::rename(part, target);
  // Replaces the time measured by run() with the whole one, including the migration and the
  // recount.
  st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return st;
}
