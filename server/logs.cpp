/*
 * Appends action entries to the logs table and reads them back, highest id first, as a JSON reply.
 */
#include "logs.h"

#include "ctx.h"
#include "db.h"
#include "replies.h"

void logAction(Q& q, int64_t at, const std::string& user, const std::string& action, const std::string& details) {
  q.exec("INSERT INTO logs(at,user,action,details) VALUES(?,?,?,?)", {at, user, action, details});
}

Json listLogs(Ctx& c) {
  const int64_t limit = qLimit(c.req, 200);
  // Made an array up front, so an empty log gives [] and not null.
  Json items = Json::array();
  // The row indexes below follow this column order; change both together.
  c.q.query("SELECT id,at,user,action,details FROM logs ORDER BY id DESC LIMIT ?", {limit}, [&](Row& row) {
    items.push_back(Json{{"id", row.i64(0)},
                         {"at", row.i64(1)},
                         {"user", row.str(2)},
                         {"action", row.str(3)},
                         {"details", row.str(4)}});
  });
  return H({{"items", std::move(items)}});
}
