// The buffet catalogue: categories, products, stock movements and the stock
// return of session and bill lines.
#include <cstdint>
#include <optional>

#include "app.h"
#include "catalog.h"
#include "db.h"
#include "http.h"
#include "logs.h"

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

Category scanCategory(Row& r) {
  Category c;
  c.ID = r.i64(0);
  c.Name = r.str(1);
  c.Icon = r.str(2);
  c.Color = r.str(3);
  c.Sort = r.i32(4);
  return c;
}

std::vector<Category> listCategories(Q& q) {
  return q.queryList("SELECT id,name,icon,color,sort FROM categories WHERE deleted=0 ORDER BY sort, id", {},
                     scanCategory);
}

Json getCategories(App& app, Req&) { return H({{"items", toJsonList(listCategories(*app.db))}}); }

Json saveCategory(App& app, Req& r) {
  // The body replaces all four fields, on creation and on update alike.
  Category c;
  readJSON(r, [&](JsonIn& in) { readCategory(in, c); });
  c.Name = trimCut(c.Name, 40);
  c.Icon = trimCut(c.Icon, 8);
  if (c.Name.empty()) throw badRequest("نام دسته را وارد کنید");
  if (r.params.count("id")) {
    c.ID = pathID(r, "id");
    app.db->exec("UPDATE categories SET name=?, icon=?, color=?, sort=? WHERE id=?",
                 {c.Name, c.Icon, c.Color, c.Sort, c.ID});
  } else {
    c.ID = app.db->exec("INSERT INTO categories(name,icon,color,sort) VALUES(?,?,?,?)",
                        {c.Name, c.Icon, c.Color, c.Sort})
               .lastInsertId;
  }
  return H({{"category", toJson(c)}});
}

Json deleteCategory(App& app, Req& r) {
  int64_t id = pathID(r, "id");
  tx(*app.db, [&](Q& q) {
    q.exec("UPDATE categories SET deleted=1 WHERE id=?", {id});
    q.exec("UPDATE products SET category_id=0 WHERE category_id=?", {id});
  });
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

// Live products with the quantity sold on bills that are not void, as kept
// in products.sold (see the version 2 migration in db.cpp).
static const char* const kProductSelect =
    "SELECT p.id,p.code,p.name,p.category_id,p.kind,p.price,p.cost,p.stock,p.track_stock,p.icon,p.active,p.sort,"
    "p.sold FROM products p WHERE p.deleted=0";

Product scanProduct(Row& r) {
  Product p;
  p.ID = r.i64(0);
  p.Code = r.str(1);
  p.Name = r.str(2);
  p.CategoryID = r.i64(3);
  p.Kind = r.str(4);
  p.Price = r.i64(5);
  p.Cost = r.i64(6);
  p.Stock = r.i64(7);
  p.TrackStock = r.b(8);
  p.Icon = r.str(9);
  p.Active = r.b(10);
  p.Sort = r.i32(11);
  p.Sold = r.i64(12);
  return p;
}

Product getProduct(Q& q, int64_t id) {
  return q.queryRow(std::string(kProductSelect) + " AND p.id=?", {id}, scanProduct);
}

std::vector<Product> listProducts(Q& q) {
  return q.queryList(std::string(kProductSelect) + " ORDER BY p.sort, p.id", {}, scanProduct);
}

void normalizeProduct(Product& p) {
  p.Name = trimCut(p.Name, 60);
  p.Code = trimCut(p.Code, 20);
  p.Icon = trimCut(p.Icon, 8);
  if (p.Name.empty()) throw badRequest("نام کالا را وارد کنید");
  if (p.Kind != "service") p.Kind = "goods";
  if (p.Price < 0 || p.Cost < 0) throw badRequest("قیمت نمیتواند منفی باشد");
  if (p.Kind == "service") p.TrackStock = false;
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

Json getProducts(App& app, Req&) {
  return H({{"items", toJsonList(listProducts(*app.db))}, {"categories", toJsonList(listCategories(*app.db))}});
}

Json createProduct(App& app, Req& r) {
  Product p;
  p.TrackStock = true;
  p.Active = true;
  readJSON(r, [&](JsonIn& in) { readProduct(in, p); });
  normalizeProduct(p);
  const std::string user = userName(r);
  tx(*app.db, [&](Q& q) {
    if (p.Code.empty()) p.Code = nextProductCode(q);
    int64_t at = app.nowMs();
    p.ID = q.exec("INSERT INTO products(code,name,category_id,kind,price,cost,stock,track_stock,icon,active,sort,"
                  "created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                  {p.Code, p.Name, p.CategoryID, p.Kind, p.Price, p.Cost, p.Stock, p.TrackStock, p.Icon, p.Active,
                   p.Sort, at})
               .lastInsertId;
    if (p.Stock != 0 && p.TrackStock) {
      StockMove m;
      m.ProductID = p.ID;
      m.Qty = p.Stock;
      m.UnitCost = p.Cost;
      m.Reason = "adjust";
      m.Note = "موجودی اولیه";
      m.CreatedAt = at;
      m.User = user;
      addStockMove(q, m);
    }
  });
  logAction(app, nullptr, user, "product", "ایجاد کالا " + p.Name);
  return H({{"product", toJson(getProduct(*app.db, p.ID))}});
}

Json updateProduct(App& app, Req& r) {
  Product p;
  try {
    p = getProduct(*app.db, pathID(r, "id"));
  } catch (const NoRow&) {
    throw notFound("کالا یافت نشد");
  }
  readJSON(r, [&](JsonIn& in) { readProduct(in, p); });
  normalizeProduct(p);
  // stock is left alone: it changes only together with a movement.
  app.db->exec("UPDATE products SET code=?, name=?, category_id=?, kind=?, price=?, cost=?, track_stock=?, icon=?, "
               "active=?, sort=? WHERE id=?",
               {p.Code, p.Name, p.CategoryID, p.Kind, p.Price, p.Cost, p.TrackStock, p.Icon, p.Active, p.Sort, p.ID});
  logAction(app, nullptr, userName(r), "product", "ویرایش کالا " + p.Name);
  return H({{"product", toJson(getProduct(*app.db, p.ID))}});
}

Json deleteProduct(App& app, Req& r) {
  int64_t id = pathID(r, "id");
  app.db->exec("UPDATE products SET deleted=1, active=0 WHERE id=?", {id});
  logAction(app, nullptr, userName(r), "product", withInt("حذف کالا #%d", id));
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

StockMove scanStockMove(Row& r) {
  StockMove m;
  m.ID = r.i64(0);
  m.ProductID = r.i64(1);
  m.Qty = r.i64(2);
  m.UnitCost = r.i64(3);
  m.Reason = r.str(4);
  m.RefID = r.i64(5);
  m.Note = r.str(6);
  m.CreatedAt = r.i64(7);
  m.User = r.str(8);
  return m;
}

void addStockMove(Q& q, const StockMove& m) {
  q.exec("INSERT INTO stock_moves(product_id,qty,unit_cost,reason,ref_id,note,created_at,user) "
         "VALUES(?,?,?,?,?,?,?,?)",
         {m.ProductID, m.Qty, m.UnitCost, m.Reason, m.RefID, m.Note, m.CreatedAt, m.User});
}

void returnItemStock(Q& q, App& app, int64_t itemID, int64_t qty, const std::string& reason,
                     const std::string& user) {
  struct Line {
    int64_t productID;
    std::string kind;
    int64_t unitCost;
  };
  std::optional<Line> line;
  q.query("SELECT product_id, kind, unit_cost FROM items WHERE id=?", {itemID},
          [&](Row& row) { line = Line{row.i64(0), row.str(1), row.i64(2)}; });
  if (!line || line->productID == 0 || line->kind != "goods" || qty == 0) return;
  // Deleted products still take their stock back: the line was sold from it.
  bool tracked = false;
  q.query("SELECT track_stock FROM products WHERE id=?", {line->productID}, [&](Row& row) { tracked = row.b(0); });
  if (!tracked) return;
  q.exec("UPDATE products SET stock=stock+? WHERE id=?", {qty, line->productID});
  StockMove m;
  m.ProductID = line->productID;
  m.Qty = qty;
  m.UnitCost = line->unitCost;
  m.Reason = reason;
  m.RefID = itemID;
  m.CreatedAt = app.nowMs();
  m.User = user;
  addStockMove(q, m);
}
