#include "system.h"

#include "app.h"
#include "auth.h"
#include "backup.h"
#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "events.h"
#include "process_log.h"
#include "settings.h"
#include "workday.h"

void startDatabase(App& app) {
  followDayClose(app);
  followWrites(app);
  app.openDatabase();
  const int64_t at = app.nowMs();
  tx(*app.db, [&](Q& q) {
    seed(q, at);
    currentWorkday(q, at);
  });
}

Json ping(Ctx&) { return H({{"app", kAppID}, {"version", kVersion}}); }

// The running server, for the client's system screen and the bootstrap.
static Json systemInfo(App& app) {
  Json urls = Json::array();
  urls.push_back("http://127.0.0.1:" + std::to_string(app.port) + "/");
  for (const auto& u : app.lanURLs()) urls.push_back(u);
  return H({{"version", kVersion},
            {"data_dir", app.dataDir},
            {"db_path", app.dbPath},
            {"port", app.port},
            {"urls", std::move(urls)},
            {"lan", app.cfg.LAN},
            {"started_at", toMs(app.started)}});
}

Json bootstrap(Ctx& c) {
  // Without stations the client cannot draw its floor, and without settings
  // the caller was not even authenticated: those reads fail the reply. The
  // other lists degrade to null members, so that the client still starts;
  // the failure goes to the process log, naming the list.
  Json stations = toJsonList(listStations(c.q));
  auto orNull = [](const char* part, auto read) -> Json {
    try {
      return toJsonList(read());
    } catch (const std::exception& e) {
      logLine(std::string("error: bootstrap without ") + part + ": " + e.what());
      return nullptr;
    }
  };
  // Members in alphabetical order, as H writes them; built in place because
  // this reply is large and polled: H would copy every list once more.
  Json out = Json::object();
  out["auth"] = authInfo(c);
  out["categories"] = orNull("categories", [&] { return listCategories(c.q); });
  out["products"] = orNull("products", [&] { return listProducts(c.q); });
  out["server_time"] = c.now;
  // The settings map is sorted already; its keys keep that order.
  out["settings"] = Json(c.settingsMap());
  out["stations"] = std::move(stations);
  out["system"] = systemInfo(c.app);
  out["tariffs"] = orNull("tariffs", [&] { return listTariffs(c.q); });
  return out;
}

Json getSystem(Ctx& c) { return systemInfo(c.app); }

Json shutdownSystem(Ctx& c) {
  c.log("shutdown", "خروج از برنامه");
  // The stop is delayed by the start-up code, so this reply still goes out.
  c.afterCommit([&app = c.app] {
    if (app.shutdown) app.shutdown();
  });
  return nullptr;
}
