// Requests refused or accepted for no reason, through the real server:
// members a writing route cannot do without, the same member given twice,
// list pages outside 1..1000 and the expense total of a whole filter.
#include <gtest/gtest.h>

#include "bills_fixture.h"
#include "http.h"

namespace {

// Adds nothing to MoneyTest beyond a suite name of its own. gtest builds a new fixture object for
// each TEST_F, so ids such as st1, drink and snack are read afresh in every test.
class RequestMembers : public MoneyTest {};

// Every writing route with a body that leaves out everything: refused where
// a default would quietly act (a stock counted as 0, a note erased), and
// nothing is written. Routes an empty body rightly serves (cancel, pause,
// resume, checkout, void, close, a customer removed) are left out.
TEST_F(RequestMembers, EmptyBodiesAreRefusedWhereAMemberIsRequired) {
  const int64_t ses = play(st1);
  // ASSERT stops the test here: without the sold item the next query has no id to give, and the
  // PUT case below would aim at an item that does not exist.
  ASSERT_EQ(addItems(ses, {{{"product_id", snack}}}).status, 200);
  const int64_t item = q("SELECT id FROM items WHERE session_id=?", {ses});
  const int64_t cust = customer("09120005555");
  const std::string S = "/api/sessions/" + std::to_string(ses);
  const std::string P = "/api/products/" + std::to_string(drink);
  const std::string C = "/api/customers/" + std::to_string(cust);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string error;  // "" when only the status is fixed
  } cases[] = {
      {"POST", P + "/adjust", "", 400, "مقدار stock وارد نشده است"},
      {"POST", P + "/adjust", R"({"note":"شمارش"})", 400, "مقدار stock وارد نشده است"},
      {"POST", P + "/adjust", R"({"stock":null})", 400, "مقدار stock وارد نشده است"},
      {"POST", P + "/purchase", R"({"qty":5})", 400, "مقدار unit_cost وارد نشده است"},
      {"POST", P + "/purchase", "{}", 400, "مقدار unit_cost وارد نشده است"},
      {"POST", P + "/purchase", R"({"unit_cost":100})", 400, "تعداد خرید باید بیشتر از صفر باشد"},
      {"POST", "/api/stations/reorder", "{}", 400, "مقدار ids وارد نشده است"},
      {"POST", S + "/countdown", "{}", 400, "مقدار planned_minutes وارد نشده است"},
      {"POST", S + "/note", "", 400, "مقدار note وارد نشده است"},
      {"POST", S + "/plan", "{}", 400, ""},
      {"POST", S + "/transfer", "{}", 400, ""},
      {"POST", S + "/start-time", "{}", 400, ""},
      {"POST", S + "/items", "{}", 400, "هیچ آیتمی انتخاب نشده است"},
      {"PUT", S + "/items/" + std::to_string(item), "{}", 400, "تعداد نامعتبر است"},
      {"POST", "/api/sessions", "{}", 404, ""},
      {"POST", "/api/sales", "{}", 400, "سبد خرید خالی است"},
      {"POST", "/api/sales/quote", "{}", 200, ""},
      {"POST", "/api/expenses", "{}", 400, "عنوان هزینه را وارد کنید"},
      {"POST", C + "/wallet", "{}", 400, "مبلغ شارژ را وارد کنید"},
      {"POST", C + "/wallet-withdraw", "{}", 400, "مبلغ را وارد کنید"},
      {"POST", C + "/settle", "{}", 400, "مبلغ تسویه را وارد کنید"},
      {"POST", "/api/customers", "{}", 400, ""},
      {"POST", "/api/products", "{}", 400, ""},
      {"POST", "/api/stations", "{}", 400, ""},
      {"POST", "/api/tariffs", "{}", 400, ""},
      {"POST", "/api/categories", "{}", 400, ""},
      {"POST", "/api/users", "{}", 400, ""},
  };
  // Folds the drink's stock and the row counts of six tables into one number, so a single stray
  // row or a changed stock shows up as a difference from `before`. The lambda queries again on
  // each call.
  auto counts = [&] {
    return q("SELECT (SELECT stock FROM products WHERE id=" + std::to_string(drink) +
             ")+(SELECT COUNT(*) FROM stock_moves)+(SELECT COUNT(*) FROM logs)+(SELECT COUNT(*) FROM products)+"
             "(SELECT COUNT(*) FROM stations)+(SELECT COUNT(*) FROM expenses)+(SELECT COUNT(*) FROM payments)");
  };
  // Read after the session, its item and the customer exist, because that setup may itself add
  // rows to the counted tables.
  const int64_t before = counts();
  // Written straight to the table, with a note and a countdown that are not empty, so that a
  // refused /note or /countdown that still acted would be visible in the checks after the loop.
  db.exec("UPDATE sessions SET note='کنار پنجره', planned_minutes=60 WHERE id=?", {ses});
  // The cases share one session and one product and are expected to change nothing, the quote
  // answered with 200 included. That is why one `before` serves them all and their order does not
  // matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    // The body goes out as raw text, which lets a case send no body at all as well as "{}".
    auto r = s.request(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(counts(), before);
  }
  // The stock is still the 10 the test began with: the three /adjust bodies without a usable stock
  // were not taken as a count of 0, and the purchases added nothing.
  EXPECT_EQ(stock(drink), 10);
  EXPECT_EQ(str("SELECT note FROM sessions WHERE id=?", {ses}), "کنار پنجره");
  EXPECT_EQ(q("SELECT planned_minutes FROM sessions WHERE id=?", {ses}), 60);
  // Given, the same members do their work; null clears a countdown.
  EXPECT_EQ(s.post(P + "/adjust", {{"stock", 0}}).status, 200);
  // An explicit 0 is a valid count, so the refusals above depend on the member being absent or
  // null and not on its value.
  EXPECT_EQ(stock(drink), 0);
  EXPECT_EQ(s.post(S + "/countdown", {{"planned_minutes", nullptr}}).status, 200);
  // An empty string that is given does erase the note, while the same route refused the empty body
  // above.
  EXPECT_EQ(s.post(S + "/note", {{"note", ""}}).status, 200);
  EXPECT_EQ(str("SELECT note FROM sessions WHERE id=?", {ses}), "");
}

// Repeats a key at three depths: in the top object, in an object inside a list and in a nested
// object. If the last value simply won, the stock would become 0, the sale would be for 1000
// pieces and credit would be switched off.
TEST_F(RequestMembers, AMemberGivenTwiceIsRefused) {
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string key;
  } cases[] = {
      {"top level", "/api/products/" + std::to_string(drink) + "/adjust", R"({"stock": 50, "stock": 0})", "stock"},
      {"inside a list", "/api/sales",
       R"({"items":[{"product_id":)" + std::to_string(snack) + R"(,"qty":1,"qty":1000}],"payments":[]})", "qty"},
      {"nested object", "/api/settings", R"({"payment":{"allow_credit":true,"allow_credit":false}})", "allow_credit"},
  };
  // One sum taken before the loop and compared once after it, so a row added by any of the three
  // requests breaks the later check.
  const int64_t rows = moneyRows() + q("SELECT COUNT(*) FROM stock_moves") + q("SELECT COUNT(*) FROM logs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds no method: settings are written with PUT, the other two routes with POST.
    auto r = s.request(c.path == "/api/settings" ? "PUT" : "POST", c.path, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    // The reply must name the repeated key, so the second case expects the kBadBody text followed
    // by: duplicate key "qty".
    EXPECT_EQ(r.error(), kBadBody + std::string("duplicate key \"") + c.key + "\"");
  }
  EXPECT_EQ(moneyRows() + q("SELECT COUNT(*) FROM stock_moves") + q("SELECT COUNT(*) FROM logs"), rows);
  EXPECT_EQ(stock(drink), 10);
  // The same name in different objects is no repetition.
  auto r = s.request("POST", "/api/sales",
                     R"({"items":[{"product_id":)" + std::to_string(snack) + R"(,"qty":1},{"product_id":)" +
                         std::to_string(snack) + R"(,"qty":2}],"payments":[]})");
  EXPECT_EQ(r.status, 200) << r.body;
}

// The limit is pulled into range and not refused: -1 and 0 give one row, 5000 gives 1000, and 3
// stays 3. The status is 200 throughout.
TEST_F(RequestMembers, ListPagesAreHeldWithinBounds) {
  // 1 005 rows in each list (more than a page may hold).
  const char* fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1005) ";
  db.exec(std::string(fill) + "INSERT INTO logs(at,user,action,details) SELECT i,'','x','' FROM n");
  // The number is added to 1000000 so that each phone has the same length and is distinct: i=1
  // gives 09121000001 and i=1005 gives 09121001005.
  db.exec(std::string(fill) + "INSERT INTO customers(phone,name,created_at) SELECT '0912'||(1000000+i),'c',i FROM n");
  // closed_at is i+1 and so not zero, which makes these closed days; an open one is recognised by
  // closed_at=0.
  db.exec(std::string(fill) + "INSERT INTO workdays(opened_at,closed_at) SELECT i,i+1 FROM n");
  struct Case {
    std::string path;
    size_t items;
  } cases[] = {
      {"/api/logs?limit=-1", 1},           {"/api/logs?limit=0", 1},
      {"/api/logs?limit=5000", 1000},      {"/api/logs?limit=3", 3},
      {"/api/customers?limit=-1", 1},      {"/api/customers?limit=100000", 1000},
      {"/api/workdays?limit=-1", 1},       {"/api/workdays?limit=5000", 1000},
      {"/api/workdays?limit=2&offset=-5", 2},
      {"/api/bills?limit=-1&offset=-1", 0},
  };
  // The bills case expects 0 items because this test adds no bills: a limit raised to 1 cannot
  // produce a row, and the negative offset must still not cause an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s.get(c.path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["items"].size(), c.items);
  }
  // A negative offset reads as 0.
  EXPECT_EQ(s.get("/api/workdays?limit=2&offset=-5").json["items"], s.get("/api/workdays?limit=2").json["items"]);
}

TEST_F(RequestMembers, TheExpenseTotalCoversTheWholeFilter) {
  // The expenses are tied to the open workday so that the workday_id filter below selects the same
  // rows as the other filters.
  const int64_t day = q("SELECT id FROM workdays WHERE closed_at=0");
  // Row i has amount i, which makes the expected total easy to compute. The two placeholders are
  // filled in order: `day` for workday_id, now() for created_at.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1005) "
          "INSERT INTO expenses(title,category,amount,method_id,method_name,method_type,note,workday_id,day,created_at,"
          "user) SELECT 'x','c',i,'cash','نقدی','cash','',?,0,?,'' FROM n",
          {day, now()});
  // Takes one row out by its deleted mark, leaving 1004, still more than one page. A total that
  // counted deleted rows would be 1005 too high.
  db.exec("UPDATE expenses SET deleted=1 WHERE amount=1005");
  // The sum of 1 to 1004 is 504510. A total taken from a page of 1000 rows would miss four amounts
  // and fall short by at least 1+2+3+4 = 10.
  const int64_t all = 1004 * 1005 / 2;
  // The three filters match the same rows, so one expected total fits them all while the query
  // behind it differs.
  for (const std::string& filter : {std::string(""), "?workday_id=" + std::to_string(day), std::string("?category=c")}) {
    SCOPED_TRACE(filter);
    auto r = s.get("/api/expenses" + filter);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["items"].size(), 1000u);
    EXPECT_EQ(r.json["total"], all);
  }
  // A filter that matches nothing must give the number 0 and not null, which an SQL SUM over no
  // rows would yield.
  EXPECT_EQ(s.get("/api/expenses?category=none").json["total"], 0);
}

}  // namespace
