// The first-run data of a new database: a ready-to-use floor (tariffs and
// stations) and buffet (categories and products) plus one administrator
// without a PIN, so the café can start sessions at once and edit the
// examples later.
#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "db.h"
#include "pricing.h"


namespace {

// Special-hours surcharges as exact fractions: integer arithmetic keeps
// prices like 70000 × 1.2 from landing a unit low after truncation.
struct Ratio {
  int64_t num;
  int64_t den;
};
constexpr Ratio kPlus25{5, 4};
constexpr Ratio kPlus20{6, 5};

struct SeedPlan {
  const char* id;
  const char* label;
  int64_t price;
  int64_t special = 0;  // 0: price × the tariff's ratio, fraction dropped
};

struct SeedTariff {
  const char* name;
  const char* color;
  std::vector<SeedPlan> plans;
  Ratio special;
};

struct SeedStation {
  const char* name;
  const char* kind;
  int tariff;  // 1-based position in kTariffs
};

struct SeedCategory {
  const char* name;
  const char* icon;
  const char* color;
};

struct SeedProduct {
  const char* name;
  const char* icon;
  int category;  // 1-based position in kCategories
  const char* kind;
  int64_t price;
  int64_t cost;
  int64_t stock;
};

const SeedTariff kTariffs[] = {
    {"پلیاستیشن ۵",
     "#3d8bff",
     {
         {"p1", "۱ دسته", 80000},
         {"p2", "۲ دسته", 100000},
         {"p3", "۳ دسته", 130000},
         {"p4", "۴ دسته", 160000},
         {"p5", "آنلاین", 90000, 110000},
     },
     kPlus25},
    {"پلیاستیشن ۴",
     "#5b7cff",
     {
         {"p1", "۱ دسته", 60000},
         {"p2", "۲ دسته", 80000},
         {"p3", "۳ دسته", 100000},
         {"p4", "۴ دسته", 120000},
     },
     kPlus25},
    {"کامپیوتر (PC)",
     "#00e5ff",
     {
         {"p1", "عادی", 50000},
         {"p2", "VIP", 70000},
     },
     kPlus20},
    {"بیلیارد",
     "#2ee66b",
     {
         {"p1", "میز", 150000},
     },
     kPlus20},
};

const SeedStation kStations[] = {
    {"PS5 ۱", "ps5", 1},
    {"PS5 ۲", "ps5", 1},
    {"PS5 ۳", "ps5", 1},
    {"PS5 VIP", "ps5", 1},
    {"PS4 ۱", "ps4", 2},
    {"PS4 ۲", "ps4", 2},
    {"PC ۱", "pc", 3},
    {"بیلیارد ۱", "billiard", 4},
};

const SeedCategory kCategories[] = {
    {"یخچال", "🧊", "#00e5ff"},
    {"تنقلات", "🍿", "#ffb020"},
    {"کافیشاپ", "☕", "#ff7a1a"},
    {"غذا", "🍔", "#ff3b5c"},
    {"خدمات ویژه", "⭐", "#9b6bff"},
};

const SeedProduct kProducts[] = {
    {"نوشابه", "🥤", 1, "goods", 25000, 17000, 24},
    {"آب معدنی", "💧", 1, "goods", 10000, 6000, 24},
    {"انرژیزا", "⚡", 1, "goods", 60000, 42000, 12},
    {"دوغ", "🥛", 1, "goods", 20000, 13000, 12},
    {"چیپس", "🍟", 2, "goods", 30000, 21000, 20},
    {"پفک", "🍿", 2, "goods", 25000, 17000, 20},
    {"شکلات", "🍫", 2, "goods", 20000, 14000, 30},
    {"کیک", "🧁", 2, "goods", 20000, 13000, 20},
    {"اسپرسو", "☕", 3, "goods", 50000, 15000, 0},
    {"چای", "🍵", 3, "goods", 20000, 4000, 0},
    {"هاتچاکلت", "🍫", 3, "goods", 60000, 20000, 0},
    {"ساندویچ", "🥪", 4, "goods", 120000, 70000, 0},
    {"پیتزا", "🍕", 4, "goods", 250000, 150000, 0},
    {"اجاره هدست", "🎧", 5, "service", 30000, 0, 0},
    {"دسته اضافه", "🎮", 5, "service", 20000, 0, 0},
};

// Every seeded tariff shares this rule: a night window, switched off until
// the café decides to use it.
Special seedSpecial() {
  Special s;
  s.Enabled = false;
  s.Label = "ساعات شبانه";
  s.Windows.push_back(Window{"22:00", "02:00", {}});
  return s;
}

void insertAll(Q& q, int64_t at) {
  const std::string special = specialToText(seedSpecial());

  std::vector<int64_t> tariffIDs;
  for (const auto& t : kTariffs) {
    std::vector<Plan> plans;
    for (const auto& p : t.plans) {
      plans.push_back(Plan{p.id, p.label, p.price, p.special ? p.special : p.price * t.special.num / t.special.den});
    }
    tariffIDs.push_back(q.exec("INSERT INTO tariffs(name,color,plans,special,created_at) VALUES(?,?,?,?,?)",
                               {t.name, t.color, plansToText(plans), special, at})
                            .lastInsertId);
  }

  int sort = 0;
  for (const auto& s : kStations) {
    q.exec("INSERT INTO stations(name,kind,tariff_id,sort,active) VALUES(?,?,?,?,1)",
           {s.name, s.kind, tariffIDs.at(s.tariff - 1), ++sort});
  }

  std::vector<int64_t> categoryIDs;
  sort = 0;
  for (const auto& c : kCategories) {
    categoryIDs.push_back(
        q.exec("INSERT INTO categories(name,icon,color,sort) VALUES(?,?,?,?)", {c.name, c.icon, c.color, ++sort})
            .lastInsertId);
  }

  sort = 0;
  for (const auto& p : kProducts) {
    ++sort;
    bool track = std::string(p.kind) == "goods" && p.stock > 0;
    // The initial stock arrives through its movement, as a new product's
    // does, so that the stock is the sum of its movements from the start.
    const int64_t id =
        q.exec("INSERT INTO products(code,name,category_id,kind,price,cost,stock,track_stock,icon,active,sort,created_at) "
               "VALUES(?,?,?,?,?,?,0,?,?,1,?,?)",
               {std::to_string(99 + sort), p.name, categoryIDs.at(p.category - 1), p.kind, p.price, p.cost, track,
                p.icon, sort, at})
            .lastInsertId;
    if (p.stock != 0) {
      moveStock(q, StockMove{.ProductID = id,
                             .Qty = p.stock,
                             .UnitCost = p.cost,
                             .Reason = "adjust",
                             .Note = "موجودی اولیه",
                             .CreatedAt = at});
    }
  }

  q.exec("INSERT INTO users(name,role,pin_hash,active,created_at) VALUES('مدیر','admin','',1,?)", {at});
  setMeta(q, "seeded", "1");
}

}  // namespace

// All or nothing: the marker is written in the same transaction as the rows,
// so a failure leaves neither and the next opening starts over, while a
// seeded database (even one whose examples were all deleted) is never filled
// again.
void seed(Q& q, int64_t at) {
  if (getMeta(q, "seeded") == "1") return;
  insertAll(q, at);
}
