#include "logs.h"

#include "app.h"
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

Json listLogs(App&, Req&) { throw apiErr(501, "not built yet"); }
