// The floor and buffet catalogue: tariffs, stations, categories, products,
// stock movements, and the first-run data of a new database.
//
// Each record has the same four pieces:
//   struct Tariff {...};                  fields in the order the API writes them
//   Json toJson(const Tariff&);           that order, lists always arrays
//   void readTariff(JsonIn&, Tariff&);    applies the members present; strict
//                                         over defaults (POST) or over the
//                                         stored record (partial PUT)
//   extern const Table<Tariff> kTariffs;  its columns, scan, INSERT, UPDATE
// Shared operations take Q, so they run on the database or inside a caller's
// transaction alike:
//   Station st = getStation(q, id);       // throws NoRow
//   returnItemStock(q, c.now, itemID, 2, "return", c.userName());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pricing.h"
#include "record.h"
#include "json.h"

class Ctx;
struct Settings;

// Fills a new database with the ready-to-use floor and catalogue once, at
// instant `at`; does nothing when the database carries the "seeded" marker.
// Run it in a transaction: the rows and the marker go in together.
void seed(Q& q, int64_t at);

// Colours are the client's CSS colour texts; only their length is checked.
void checkColor(const std::string& color);

// ---- tariffs ----

struct Tariff {
  int64_t ID = 0;
  std::string Name;
  std::string Color;
  std::vector<Plan> Plans;
  ::Special Special;
};

extern const Table<Tariff> kTariffs;

Json toJson(const Tariff& t);
// Ids come from the path or the database, never from a body: `id` is not read.
void readTariff(JsonIn& in, Tariff& t);

// The stored JSON columns, decoded leniently: text that does not decode gives
// an empty list / a default rule, wrong-typed members are skipped.
std::vector<Plan> plansFromText(std::string_view text);
::Special specialFromText(std::string_view text);
std::string plansToText(const std::vector<Plan>& plans);
std::string specialToText(const ::Special& s);

// The live tariff; throws NoRow.
Tariff getTariff(Q& q, int64_t id);
std::vector<Tariff> listTariffs(Q& q);
// Checks and completes a tariff in place (name cut, plan labels and ids,
// prices, windows); throws a 400 apiErr on the first failure.
void normalize(Tariff& t);

// ---- stations ----

struct Station {
  int64_t ID = 0;
  std::string Name;
  std::string Kind;
  int64_t TariffID = 0;
  std::string Color;
  int Sort = 0;
  bool Active = false;
  std::string Note;
};

extern const Table<Station> kStations;

void writeJson(JsonWriter& w, const Station& s);
// The station's object with its members written and left open for more.
void writeJsonOpen(JsonWriter& w, const Station& s);
Json toJson(const Station& s);
// Neither `id` nor `sort` is read: the order changes only through reorder.
void readStation(JsonIn& in, Station& s);

// The live station (active or not); throws NoRow.
Station getStation(Q& q, int64_t id);
// Live stations by sort, then id.
std::vector<Station> listStations(Q& q);
// The id of the active or paused session on the station, else 0. A failing
// read throws: "no session" would let a station be deleted under a game.
int64_t activeSessionOf(Q& q, int64_t stationID);
// Checks and completes a station in place; the tariff must be live. Throws a
// 400 apiErr on the first failure.
void normalizeStation(Q& q, Station& s);

// ---- categories and products ----

struct Category {
  int64_t ID = 0;
  std::string Name;
  std::string Icon;
  std::string Color;
  int Sort = 0;
};

extern const Table<Category> kCategories;

Json toJson(const Category& c);
void readCategory(JsonIn& in, Category& c);

std::vector<Category> listCategories(Q& q);

struct Product {
  int64_t ID = 0;
  std::string Code;
  std::string Name;
  int64_t CategoryID = 0;
  std::string Kind;
  int64_t Price = 0;
  int64_t Cost = 0;
  int64_t Stock = 0;
  bool TrackStock = false;
  std::string Icon;
  bool Active = false;
  int Sort = 0;
  // Quantity on bills that are not void, kept in products.sold: every bill,
  // item move and void must update it in the same transaction.
  int64_t Sold = 0;
};

Json toJson(const Product& p);
// `id` and the derived `sold` are not read; `stock` is, but only creation
// stores it.
void readProduct(JsonIn& in, Product& p);
// The products table; `sold` is the figure kept in products.sold.
extern const Table<Product> kProducts;

// The live product with its sold quantity; throws NoRow.
Product getProduct(Q& q, int64_t id);
// Live products, active or not, by sort, then id.
std::vector<Product> listProducts(Q& q);
// Cuts the texts, fixes the kind, refuses an empty name or negative prices
// (400 apiErr), and turns tracking off for services.
void normalizeProduct(Product& p);

// ---- stock movements ----

// One change of a product's stock. The movement list is per product, so its
// JSON leaves out product_id.
struct StockMove {
  int64_t ID = 0;
  int64_t ProductID = 0;
  int64_t Qty = 0;  // signed: + into stock, − out of it
  int64_t UnitCost = 0;
  std::string Reason;  // adjust, purchase, sale, return, void
  int64_t RefID = 0;   // item id for sale, return and void
  std::string Note;
  int64_t CreatedAt = 0;
  std::string User;
};

extern const Table<StockMove> kStockMoves;

Json toJson(const StockMove& m);
// The one way a product's stock changes: moves products.stock by m.Qty and
// writes the movement row, together, so the stock always equals the sum of
// its movements. Call it inside the caller's transaction.
void moveStock(Q& q, const StockMove& m);
// The one way products.sold changes: sign +1 when a bill's product lines
// land on a bill that counts, −1 when the bill is voided.
void moveSold(Q& q, int64_t billID, int sign);

// Gives up to qty units of a session or bill line back to stock with a
// movement of `reason`: at most what the line's own "sale" movements took and
// earlier returns have not given back, whatever the product's tracking flag
// says now. Does nothing for lines that took no stock (services, untracked
// goods, free-form lines), qty ≤ 0 or a line that is gone. Database failures
// propagate so the caller's transaction aborts.
void returnItemStock(Q& q, int64_t at, int64_t itemID, int64_t qty, const std::string& reason,
                     const std::string& user);
// The qty that gives back everything the line took (removal, cancel, void).
inline constexpr int64_t kAllTaken = INT64_MAX;

// ---- purchases and corrections ----

struct PurchaseIn {
  int64_t Qty = 0;
  int64_t UnitCost = 0;
  bool AsExpense = false;
  std::string MethodID;
  std::string Note;
};
// The cost after buying qty units at unitCost: the weighted average with
// what is in stock when both stock and cost are positive, else unitCost.
int64_t averageCost(int64_t stock, int64_t cost, int64_t qty, int64_t unitCost);
// Raises the stock, keeps the cost as the weighted average, writes the
// "purchase" movement and, when asked, the expense of the open workday.
void purchaseStock(Q& q, int64_t at, int64_t productID, const PurchaseIn& in, const std::string& user,
                   const Settings& s);
// Sets the counted stock with an "adjust" movement of the difference;
// returns false (and writes nothing) when the count is the stock already.
bool adjustStock(Q& q, int64_t at, const Product& p, int64_t stock, const std::string& note, const std::string& user);

// ---- endpoints ----

Json getTariffs(Ctx& c);
Json createTariff(Ctx& c);
Json updateTariff(Ctx& c);
Json deleteTariff(Ctx& c);
Json getStations(Ctx& c);
Json createStation(Ctx& c);
Json reorderStations(Ctx& c);
Json updateStation(Ctx& c);
Json deleteStation(Ctx& c);
Json getProducts(Ctx& c);
Json createProduct(Ctx& c);
Json updateProduct(Ctx& c);
Json deleteProduct(Ctx& c);
Json purchaseProduct(Ctx& c);
Json adjustProduct(Ctx& c);
Json productMoves(Ctx& c);
Json getCategories(Ctx& c);
Json saveCategory(Ctx& c);  // POST (no id) and PUT /{id}
Json deleteCategory(Ctx& c);
