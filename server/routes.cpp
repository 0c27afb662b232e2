/*
 * Maps API methods and path patterns to handlers and access levels, and turns that table into the
 * handler of the server. apiRoutes() fills a Router, routes() passes it to routesWith(), and
 * routesWith() returns a Service of four callbacks: the request handler, the body limit, the
 * streaming test and the shutdown hook. A path under /api/ goes through the guard, the match, the
 * JSON type test, the route's own or wrapped handler and then compression; another path goes to
 * the static files.
 */
#include "routes.h"

#include <memory>

#include "app.h"
#include "auth.h"
#include "backup.h"
#include "bills.h"
#include "catalog.h"
#include "compress.h"
#include "customers.h"
#include "events.h"
#include "http.h"
#include "logs.h"
#include "reports.h"
#include "reservations.h"
#include "sessions.h"
#include "settings.h"
#include "state.h"
#include "static_files.h"
#include "system.h"
#include "workday.h"

// Every API route, one row each, grouped by area. Wrapped rows name their
// access: Public (no authentication), Login, or Admin (administrators only);
// own rows lock and authenticate by themselves. A row whose bodies may be
// larger than kDefaultBodyLimit names its own limit.
static constexpr size_t kSettingsBodyLimit = 256u << 10;  // every section at once, print texts included
// 64 << 10 is 65536 bytes. Only the rows that create or update a tariff pass it; the read and the
// delete name no limit and keep the default.
static constexpr size_t kTariffBodyLimit = 64u << 10;     // plans and special windows

// Builds a new table on each call, so a caller can add rows to its copy before giving it to
// routesWith().
Router apiRoutes() {
  Router rt;
  using A = Access;

  // system
  rt.add("GET", "/api/ping", A::Public, ping);
  rt.add("GET", "/api/bootstrap", A::Login, bootstrap);
  rt.add("GET", "/api/system", A::Login, getSystem);
  rt.add("POST", "/api/system/shutdown", A::Admin, shutdownSystem);
  rt.add("GET", "/api/logs", A::Login, listLogs);

  // login and users
  rt.add("GET", "/api/auth/me", A::Public, authMe);
  rt.addStaged("POST", "/api/auth/login", A::Public, login);
  rt.add("POST", "/api/auth/logout", A::Public, logout);
  rt.add("GET", "/api/users", A::Admin, listUsers);
  rt.add("POST", "/api/users", A::Admin, createUser);
  rt.add("PUT", "/api/users/{id}", A::Admin, updateUser);
  rt.add("DELETE", "/api/users/{id}", A::Admin, deleteUser);

  // settings
  rt.add("GET", "/api/settings", A::Login, getSettings);
  rt.add("PUT", "/api/settings", A::Admin, putSettings, kSettingsBodyLimit);

  // tariffs and stations
  rt.add("GET", "/api/tariffs", A::Login, getTariffs);
  rt.add("POST", "/api/tariffs", A::Admin, createTariff, kTariffBodyLimit);
  rt.add("PUT", "/api/tariffs/{id}", A::Admin, updateTariff, kTariffBodyLimit);
  rt.add("DELETE", "/api/tariffs/{id}", A::Admin, deleteTariff);
  rt.add("GET", "/api/stations", A::Login, getStations);
  rt.add("POST", "/api/stations", A::Admin, createStation);
  rt.add("POST", "/api/stations/reorder", A::Admin, reorderStations);
  rt.add("PUT", "/api/stations/{id}", A::Admin, updateStation);
  rt.add("DELETE", "/api/stations/{id}", A::Admin, deleteStation);

  // buffet catalogue
  rt.add("GET", "/api/products", A::Login, getProducts);
  rt.add("POST", "/api/products", A::Admin, createProduct);
  rt.add("PUT", "/api/products/{id}", A::Admin, updateProduct);
  rt.add("DELETE", "/api/products/{id}", A::Admin, deleteProduct);
  rt.add("POST", "/api/products/{id}/purchase", A::Admin, purchaseProduct);
  rt.add("POST", "/api/products/{id}/adjust", A::Admin, adjustProduct);
  rt.add("GET", "/api/products/{id}/moves", A::Login, productMoves);
  rt.add("GET", "/api/categories", A::Login, getCategories);
  rt.add("POST", "/api/categories", A::Admin, saveCategory);
  // The same handler serves the POST row above and this one. Only this path has an {id}, so the
  // path parameters it sees differ between the two.
  rt.add("PUT", "/api/categories/{id}", A::Admin, saveCategory);
  rt.add("DELETE", "/api/categories/{id}", A::Admin, deleteCategory);

  // live floor
  rt.add("GET", "/api/state", A::Login, liveState);
  // What changed, as it happens (Server-Sent Events; logged in as for /api/state)
  rt.addOwn("GET", "/api/events", streamEvents);

  // sessions
  rt.add("POST", "/api/sessions", A::Login, startSession);
  rt.add("GET", "/api/sessions/{id}", A::Login, getSession);
  rt.add("GET", "/api/sessions/{id}/quote", A::Login, getSessionQuote);
  rt.add("POST", "/api/sessions/{id}/plan", A::Login, changeSessionPlan);
  rt.add("POST", "/api/sessions/{id}/pause", A::Login, pauseSession);
  rt.add("POST", "/api/sessions/{id}/resume", A::Login, resumeSession);
  rt.add("POST", "/api/sessions/{id}/transfer", A::Login, transferSession);
  rt.add("POST", "/api/sessions/{id}/start-time", A::Login, editSessionStart);
  rt.add("POST", "/api/sessions/{id}/countdown", A::Login, setSessionCountdown);
  rt.add("POST", "/api/sessions/{id}/customer", A::Login, setSessionCustomer);
  rt.add("POST", "/api/sessions/{id}/note", A::Login, setSessionNote);
  rt.add("POST", "/api/sessions/{id}/items", A::Login, addSessionItems);
  // Two parameters: PUT /api/sessions/12/items/5 has 12 for id and 5 for item.
  rt.add("PUT", "/api/sessions/{id}/items/{item}", A::Login, updateSessionItem);
  rt.add("DELETE", "/api/sessions/{id}/items/{item}", A::Login, deleteSessionItem);
  rt.add("POST", "/api/sessions/{id}/cancel", A::Login, cancelSession);
  rt.add("POST", "/api/sessions/{id}/checkout", A::Login, checkout);

  // reservations and the waiting list
  rt.add("GET", "/api/reservations", A::Login, getReservations);
  rt.add("POST", "/api/reservations", A::Login, createReservation);
  rt.add("PUT", "/api/reservations/{id}", A::Login, updateReservation);
  rt.add("POST", "/api/reservations/{id}/cancel", A::Login, cancelReservation);
  rt.add("POST", "/api/reservations/{id}/arrive", A::Login, arriveReservation);
  rt.add("GET", "/api/waitlist", A::Login, getWaitlist);
  rt.add("POST", "/api/waitlist", A::Login, addWaiting);
  rt.add("DELETE", "/api/waitlist/{id}", A::Login, removeWaiting);

  // bills
  rt.add("GET", "/api/bills", A::Login, getBills);
  rt.add("GET", "/api/bills/{id}", A::Login, getBill);
  rt.add("POST", "/api/bills/{id}/pay", A::Login, payBill);
  rt.add("POST", "/api/bills/{id}/void", A::Admin, voidBillRoute);

  // counter sales
  rt.add("POST", "/api/sales/quote", A::Login, quoteSale);
  rt.add("POST", "/api/sales", A::Login, createSale);

  // customers
  rt.add("GET", "/api/customers", A::Login, getCustomers);
  // This path also fits GET /api/customers/{id} below, with "lookup" as the id, so which handler
  // runs depends on how Router::match ranks the two rows. Check that before moving either.
  rt.add("GET", "/api/customers/lookup", A::Login, lookupCustomer);
  rt.add("POST", "/api/customers", A::Login, createCustomer);
  rt.add("GET", "/api/customers/{id}", A::Login, customerDetail);
  rt.add("PUT", "/api/customers/{id}", A::Login, updateCustomer);
  rt.add("DELETE", "/api/customers/{id}", A::Admin, deleteCustomer);

  // wallet and debt
  rt.add("POST", "/api/customers/{id}/wallet", A::Login, chargeWalletRoute);
  rt.add("POST", "/api/customers/{id}/wallet-withdraw", A::Login, withdrawWalletRoute);
  rt.add("POST", "/api/customers/{id}/settle", A::Login, settleDebtRoute);
  rt.add("GET", "/api/debts", A::Login, getDebts);

  // workday and expenses
  rt.add("GET", "/api/workday", A::Login, getWorkday);
  rt.add("POST", "/api/workday/close", A::Login, closeWorkdayRoute);
  rt.add("GET", "/api/workdays", A::Login, listWorkdays);
  rt.add("GET", "/api/workdays/{id}", A::Login, workdayDetail);
  rt.add("GET", "/api/expenses", A::Login, getExpenses);
  rt.add("POST", "/api/expenses", A::Login, createExpense);
  rt.add("DELETE", "/api/expenses/{id}", A::Admin, deleteExpense);

  // reports
  rt.addHeavy("GET", "/api/reports", A::Login, getReports);
  rt.addHeavy("GET", "/api/reports/export", A::Login, exportReport);  // a CSV file

  // backups and restore
  rt.add("GET", "/api/backups", A::Admin, listBackups);
  rt.add("POST", "/api/backups", A::Admin, createBackup);
  rt.addStream("POST", "/api/backups/restore", restoreBackup, kRestoreUploadLimit);
  rt.add("GET", "/api/backups/{name}", A::Admin, downloadBackup);
  rt.add("DELETE", "/api/backups/{name}", A::Admin, deleteBackup);

  return rt;
}

Service routes(App& app) { return routesWith(app, apiRoutes()); }

// app is captured by reference, so it must outlive the returned Service. The table is taken by
// value and moved into shared ownership.
Service routesWith(App& app, Router table) {
  // Shared by three of the callbacks, so the handler, the body limit and the streaming test read
  // one table, which lives as long as any of them.
  auto router = std::make_shared<Router>(std::move(table));
  auto files = std::make_shared<StaticFiles>(app.webDir);
  auto handle = [&app, router, files](Req& r, Reply& w) {
    // rfind from position 0 can match only at the start, so this is a prefix test: "/api/ping"
    // gives 0 and stays here, while "/index.html" and a bare "/api" give npos and go to the client
    // files.
    if (r.path.rfind("/api/", 0) != 0) {
      files->serve(r, w);
      return;
    }
    // Runs before the match, so an unknown API path is guarded too. On false nothing more is
    // written here; the reply is left to guardOK.
    if (!guardOK(r, w)) return;
    auto m = router->match(r.method, r.path, r.params);
    if (!m) {
      writeJSON(w, 404, H({{"error", "مسیر API یافت نشد"}}));
      return;
    }
    // A streaming route is excused from the JSON type test: streams() is asked first, and a true
    // answer ends the condition.
    if (!router->streams(r.method, r.path) && !jsonTypeOK(r, w)) return;
    if (m->own) (*m->own)(app, r, w);
    else runWrapped(app, *m, r, w);
    // Comes after the handler because it works on the finished reply. Static files, refused
    // requests and the 404 have returned earlier and skip it.
    compressReply(r, w);
  };
  return Service{handle,
                 [router](const std::string& method, const std::string& path) {
                   // Needs only the method and the path, so the limit can be asked for before a
                   // body is read.
                   return router->bodyLimit(method, path);
                 },
                 [router](const std::string& method, const std::string& path) {
                   return router->streams(method, path);
                 },
                 [hub = app.events] {
                   // hub is a copy of app.events made when routesWith() ran: events must be set
                   // before that, or this hook stays without effect.
                   if (hub) hub->shutdown();
                 }};
}
