#include "logs.h"

#include "app.h"
#include "db.h"
#include "http.h"

void logAction(App& app, Q* q, const std::string& user, const std::string& action, const std::string& details) {
  static const char* kInsert = "INSERT INTO logs(at,user,action,details) VALUES(?,?,?,?)";
  if (q) {
    q->exec(kInsert, {app.nowMs(), user, action, details});
    return;
  }
  try {
    app.db->exec(kInsert, {app.nowMs(), user, action, details});
  } catch (const std::exception&) {
    // The action itself is done; a lost log line must not undo it.
  }
}

Json listLogs(App& app, Req& r) {
  // No clamping: 0 gives no rows, and a negative LIMIT means no limit in
  // SQLite, so a negative value lists the whole log.
  int64_t limit = qInt(r, "limit", 200);
  Json items = Json::array();
  app.db->query("SELECT id,at,user,action,details FROM logs ORDER BY id DESC LIMIT ?", {limit}, [&](Row& row) {
    items.push_back(Json{{"id", row.i64(0)},
                         {"at", row.i64(1)},
                         {"user", row.str(2)},
                         {"action", row.str(3)},
                         {"details", row.str(4)}});
  });
  return H({{"items", std::move(items)}});
}
