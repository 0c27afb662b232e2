// The buffet catalogue: categories, products, stock movements and the stock
// return of session and bill lines.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "replies.h"
#include "text.h"

// ---- categories ----

Json toJson(const Category& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  j["icon"] = c.Icon;
  j["color"] = c.Color;
  j["sort"] = c.Sort;
  return j;
}

void readCategory(JsonIn& in, Category& c) {
  in.get("name", c.Name);
  in.get("icon", c.Icon);
  in.get("color", c.Color);
  in.get("sort", c.Sort);
}

const Table<Category> kCategories("categories",
                                   {
                                       key("id", &Category::ID),
                                       field("name", &Category::Name),
                                       field("icon", &Category::Icon),
                                       field("color", &Category::Color),
                                       field("sort", &Category::Sort),
                                   },
                                   {"deleted"});

std::vector<Category> listCategories(Q& q) {
  static const std::string kSql = kCategories.select("WHERE deleted=0 ORDER BY sort, id");
  return q.queryList(kSql, {}, kCategories.scanner());
}

// A live category, or 0 for "none".
static void checkCategory(Q& q, int64_t id) {
  if (id == 0) return;
  if (q.queryInt("SELECT COUNT(*) FROM categories WHERE id=? AND deleted=0", {id}) == 0) {
    throw badRequest("دسته انتخاب شده یافت نشد");
  }
}

Json getCategories(Ctx& c) { return H({{"items", toJsonList(listCategories(c.q))}}); }

Json saveCategory(Ctx& c) {
  // The body replaces all four fields, on creation and on update alike.
  Category cat;
  readJSON(c.req, [&](JsonIn& in) { readCategory(in, cat); });
  cat.Name = trimCut(cat.Name, 40);
  cat.Icon = trimCut(cat.Icon, 8);
  checkColor(cat.Color);
  if (cat.Name.empty()) throw badRequest("نام دسته را وارد کنید");
  if (c.req.params.count("id")) {
    cat.ID = pathID(c.req, "id");
    if (kCategories.update(c.q, cat, "deleted=0") == 0) throw notFound("دسته یافت نشد");
    c.log("category", "ویرایش دسته " + cat.Name);
  } else {
    cat.ID = kCategories.insert(c.q, cat);
    c.log("category", "ایجاد دسته " + cat.Name);
  }
  return H({{"category", toJson(cat)}});
}

Json deleteCategory(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  if (c.q.exec("UPDATE categories SET deleted=1 WHERE id=? AND deleted=0", {id}).rowsAffected == 0) {
    throw notFound("دسته یافت نشد");
  }
  c.q.exec("UPDATE products SET category_id=0 WHERE category_id=?", {id});
  c.log("category", withInt("حذف دسته #%d", id));
  return nullptr;
}

// ---- products ----

Json toJson(const Product& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["code"] = p.Code;
  j["name"] = p.Name;
  j["category_id"] = p.CategoryID;
  j["kind"] = p.Kind;
  j["price"] = p.Price;
  j["cost"] = p.Cost;
  j["stock"] = p.Stock;
  j["track_stock"] = p.TrackStock;
  j["icon"] = p.Icon;
  j["active"] = p.Active;
  j["sort"] = p.Sort;
  j["sold"] = p.Sold;
  return j;
}

void readProduct(JsonIn& in, Product& p) {
  in.get("code", p.Code);
  in.get("name", p.Name);
  in.get("category_id", p.CategoryID);
  in.get("kind", p.Kind);
  in.get("price", p.Price);
  in.get("cost", p.Cost);
  in.get("stock", p.Stock);
  in.get("track_stock", p.TrackStock);
  in.get("icon", p.Icon);
  in.get("active", p.Active);
  in.get("sort", p.Sort);
}

// Live products come with the quantity sold on bills that are not void, as
// kept in products.sold (see the version 2 migration in db.cpp); lines still
// on a running session have no bill and do not count.
const Table<Product> kProducts(
    "products",
    {
        key("id", &Product::ID),
        field("code", &Product::Code),
        field("name", &Product::Name),
        field("category_id", &Product::CategoryID),
        field("kind", &Product::Kind),
        field("price", &Product::Price),
        field("cost", &Product::Cost),
        field("stock", &Product::Stock, Col::kNoUpdate),  // changes only together with a movement
        field("track_stock", &Product::TrackStock),
        field("icon", &Product::Icon),
        field("active", &Product::Active),
        field("sort", &Product::Sort),
        field("sold", &Product::Sold, Col::kReadOnly),  // moved by bills, item moves and voids
    },
    {"deleted", "created_at"});

Product getProduct(Q& q, int64_t id) {
  static const std::string kSql = kProducts.select("WHERE id=? AND deleted=0");
  return q.queryRow(kSql, {id}, kProducts.scanner());
}

std::vector<Product> listProducts(Q& q) {
  static const std::string kSql = kProducts.select("WHERE deleted=0 ORDER BY sort, id");
  return q.queryList(kSql, {}, kProducts.scanner());
}

void normalizeProduct(Product& p) {
  p.Name = trimCut(p.Name, 60);
  p.Code = trimCut(p.Code, 20);
  p.Icon = trimCut(p.Icon, 8);
  if (p.Name.empty()) throw badRequest("نام کالا را وارد کنید");
  if (p.Kind != "service") p.Kind = "goods";
  if (p.Price < 0 || p.Cost < 0) throw badRequest("قیمت نمیتواند منفی باشد");
  // Bounded so that quantity × price and the quote's sums fit 64 bits.
  if (p.Price > kMaxMoney) throw badRequest(rangeMessage("price", 0, kMaxMoney));
  if (p.Cost > kMaxMoney) throw badRequest(rangeMessage("cost", 0, kMaxMoney));
  if (p.Kind == "service") p.TrackStock = false;
}

// The stock a product starts with is counted goods. Only creation checks it:
// afterwards stock moves through sales and corrections, and sales may take it
// below 0, which must not block an edit of the product.
static void checkInitialStock(const Product& p) {
  if (p.Stock < 0 || p.Stock > kMaxQuantity) throw badRequest(rangeMessage("stock", 0, kMaxQuantity));
}

// The next automatic code: one above the largest numeric code of any product
// ever created (deleted ones too, so a code is not handed out twice), never
// below 100. SQLite clamps a longer digit string to the largest 64-bit value;
// that one is repeated rather than overflowed (codes need not be unique).
static std::string nextProductCode(Q& q) {
  auto max = q.queryRow("SELECT MAX(CAST(code AS INTEGER)) FROM products WHERE code GLOB '[0-9]*'", {},
                        [](Row& r) { return r.isNull(0) ? std::optional<int64_t>() : r.i64(0); });
  if (!max || *max < 100) return "100";
  return std::to_string(*max == INT64_MAX ? *max : *max + 1);
}

Json getProducts(Ctx& c) {
  return H({{"items", toJsonList(listProducts(c.q))}, {"categories", toJsonList(listCategories(c.q))}});
}

Json createProduct(Ctx& c) {
  Product p;
  p.TrackStock = true;
  p.Active = true;
  readJSON(c.req, [&](JsonIn& in) { readProduct(in, p); });
  normalizeProduct(p);
  checkCategory(c.q, p.CategoryID);
  checkInitialStock(p);
  if (p.Code.empty()) p.Code = nextProductCode(c.q);
  // Tracked stock arrives through its movement; untracked stock is only a
  // figure, with no movement behind it.
  const bool moved = p.Stock != 0 && p.TrackStock;
  Product row = p;
  if (moved) row.Stock = 0;
  p.ID = kProducts.insert(c.q, row, {{"created_at", c.now}});
  if (moved) {
    StockMove m;
    m.ProductID = p.ID;
    m.Qty = p.Stock;
    m.UnitCost = p.Cost;
    m.Reason = "adjust";
    m.Note = "موجودی اولیه";
    m.CreatedAt = c.now;
    m.User = c.userName();
    moveStock(c.q, m);
  }
  c.log("product", "ایجاد کالا " + p.Name);
  return H({{"product", toJson(getProduct(c.q, p.ID))}});
}

Json updateProduct(Ctx& c) {
  Product p = orNotFound("کالا یافت نشد", [&] { return getProduct(c.q, pathID(c.req, "id")); });
  int64_t oldCategory = p.CategoryID;
  readJSON(c.req, [&](JsonIn& in) { readProduct(in, p); });
  normalizeProduct(p);
  if (p.CategoryID != oldCategory) checkCategory(c.q, p.CategoryID);
  kProducts.update(c.q, p);
  c.log("product", "ویرایش کالا " + p.Name);
  return H({{"product", toJson(getProduct(c.q, p.ID))}});
}

Json deleteProduct(Ctx& c) {
  int64_t id = pathID(c.req, "id");
  if (c.q.exec("UPDATE products SET deleted=1, active=0 WHERE id=? AND deleted=0", {id}).rowsAffected == 0) {
    throw notFound("کالا یافت نشد");
  }
  c.log("product", withInt("حذف کالا #%d", id));
  return nullptr;
}

// ---- stock movements ----

Json toJson(const StockMove& m) {
  Json j = Json::object();
  j["id"] = m.ID;
  j["qty"] = m.Qty;
  j["unit_cost"] = m.UnitCost;
  j["reason"] = m.Reason;
  j["ref_id"] = m.RefID;
  j["note"] = m.Note;
  j["created_at"] = m.CreatedAt;
  j["user"] = m.User;
  return j;
}

const Table<StockMove> kStockMoves("stock_moves", {
                                                       key("id", &StockMove::ID),
                                                       field("product_id", &StockMove::ProductID),
                                                       field("qty", &StockMove::Qty),
                                                       field("unit_cost", &StockMove::UnitCost),
                                                       field("reason", &StockMove::Reason),
                                                       field("ref_id", &StockMove::RefID),
                                                       field("note", &StockMove::Note),
                                                       field("created_at", &StockMove::CreatedAt),
                                                       field("user", &StockMove::User),
                                                   });

void moveStock(Q& q, const StockMove& m) {
  q.exec("UPDATE products SET stock=stock+? WHERE id=?", {m.Qty, m.ProductID});
  kStockMoves.insert(q, m);
}

void moveSold(Q& q, int64_t billID, int sign) {
  // TOTAL and the cast (which holds at the int64 limit) keep a line stored
  // out of range by an older build from failing the void with an "integer
  // overflow"; sums of lines within bounds stay exact in a double.
  q.exec("UPDATE products SET sold=CAST(sold+?*s.qty AS INTEGER) FROM (SELECT product_id AS id, TOTAL(qty) AS qty "
         "FROM items WHERE bill_id=? AND product_id>0 GROUP BY product_id) AS s WHERE products.id=s.id",
         {sign, billID});
}

void returnItemStock(Q& q, int64_t at, int64_t itemID, int64_t qty, const std::string& reason,
                     const std::string& user) {
  if (qty <= 0) return;
  // What the line's own movements took and have not yet given back: sales
  // minus returns and voids. The product's tracking flag today says nothing
  // about the line; it may have been switched since the sale, and trusting
  // it would create stock that was never taken, or lose stock that was.
  struct Taken {
    int64_t productID;
    int64_t unitCost;
    int64_t qty;
  };
  std::optional<Taken> taken;
  // TOTAL, not SUM, and a cast that holds at the int64 limit: movements an
  // older build wrote out of range must not stop the line from being undone
  // with an "integer overflow".
  q.query("SELECT i.product_id, i.unit_cost, CAST(-(SELECT TOTAL(m.qty) FROM stock_moves m WHERE "
          "m.product_id=i.product_id AND m.ref_id=i.id AND m.reason IN ('sale','return','void')) AS INTEGER) "
          "FROM items i WHERE i.id=?",
          {itemID}, [&](Row& row) { taken = Taken{row.i64(0), row.i64(1), row.i64(2)}; });
  if (!taken || taken->productID == 0 || taken->qty <= 0) return;
  const int64_t back = std::min(qty, taken->qty);
  // Deleted products still take their stock back: the line was sold from it.
  StockMove m;
  m.ProductID = taken->productID;
  m.Qty = back;
  m.UnitCost = taken->unitCost;
  m.Reason = reason;
  m.RefID = itemID;
  m.CreatedAt = at;
  m.User = user;
  moveStock(q, m);
}
