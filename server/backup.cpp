#include "backup.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <thread>


#include "auth.h"
#include "catalog.h"
#include "ctx.h"
#include "db.h"
#include "errors.h"
#include "logs.h"
#include "platform.h"
#include "process_log.h"
#include "settings.h"
#include "static_files.h"
#include "tempfile.h"
#include "workday.h"
#include "wrapper.h"

namespace fs = std::filesystem;

namespace {

const char* kBadName = "نام فایل نامعتبر است";
const char* kNoBackup = "فایل پشتیبان یافت نشد";
const char* kNotDatabase = "فایل پایگاه داده معتبر نیست";
const char* kNotOurs = "این فایل نسخه پشتیبان زاروو نیست";
const char* kTooNew = "این نسخه پشتیبان از نسخه جدیدتر برنامه است و در این نسخه باز نمی‌شود";
const char* kUploadFailed = "آپلود فایل ناموفق بود";
const char* kNoFile = "فایلی انتخاب نشده است";
// Backups being written: never listed, removed at start when a crash left
// them.
const char* const kBackupTempPrefix = "backup-";
const char* kRestoreRunning = "بازیابی دیگری در حال انجام است؛ پس از پایان آن دوباره امتحان کنید";

Clock::time_point nameNow() {
  auto& h = backupHooks();
  return h.nameClock ? h.nameClock() : Clock::now();
}

std::string stamp(Clock::time_point t, const char* format) {
  struct tm tm = localTm(Clock::to_time_t(t));
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

void step(const std::string& name) {
  auto& h = backupHooks();
  if (h.restoreStep) h.restoreStep(name);
}

int64_t mtimeMs(const fs::path& p, std::error_code& ec) {
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  return toMs(std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(t)));
}

// Removes path; a file that is not there counts as removed.
void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error("remove " + path + ": " + ec.message());
  }
}

// SQLite's companions of a database file.
const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  for (const char* c : kCompanions) fs::remove(path + c, ec);
}

// "VACUUM INTO" needs a connection that may write (the pool's readers are
// query-only) and no open transaction (a request's writer has one): a
// read-only connection of its own does it, reading one snapshot while the
// pool goes on.
void vacuumInto(const std::string& dbPath, const std::string& out) {
  sql::Database db(dbPath, sql::Database::kReadOnly);
  hardenConnection(db);
  db.exec("PRAGMA busy_timeout = 8000");
  sql::Statement st(db, "VACUUM INTO ?");
  st.bind(1, out);
  st.run();
}

BackupItem itemOf(const fs::path& p) {
  std::error_code ec;
  BackupItem b;
  b.name = p.filename().string();
  b.size = static_cast<int64_t>(fs::file_size(p, ec));
  if (!ec) b.createdAt = mtimeMs(p, ec);
  if (ec) throw std::runtime_error("stat " + p.string() + ": " + ec.message());
  return b;
}

// The request's user for rows and log entries, for own handlers that
// authenticated under a hold of mu now released.
void authenticateHeld(App& app, Req& r) {
  std::shared_lock hold(app.mu);
  if (!app.db) throw DbError("sql: database is closed");
  Ctx c(app, r, *app.db, app.nowMs());
  r.user = authenticate(c);
}

void requireAdmin(const Req& r) {
  if (r.user && r.user->Role != "admin") throw forbidden(kAdminOnly);
}

// The upload form: the first part named "file" that carries a file name is
// streamed into path; every other part is passed over.
void receiveUpload(Req& r, const std::string& path) {
  OutFile out(path, OutFile::Truncate);
  bool found = false, inFile = false;
  std::exception_ptr failed;
  BodyRead got = r.stream->form(
      [&](const FormPart& p) {
        inFile = !found && p.name == "file" && !p.filename.empty();
        found = found || inFile;
        return true;
      },
      [&](const char* data, size_t n) {
        if (!inFile) return true;
        try {
          out.write(data, n);
        } catch (...) {
          failed = std::current_exception();
          return false;
        }
        return true;
      });
  if (failed) std::rethrow_exception(failed);
  if (got == BodyRead::TooLarge) throw apiErr(413, kTooLarge);
  if (got != BodyRead::Ok) throw badRequest(kUploadFailed);
  if (!found) throw badRequest(kNoFile);
  out.sync();
  out.close();
}

// The by-name form: {"name": …} names a file of the backup folder, copied
// to path.
void copyNamed(App& app, Req& r, const std::string& path) {
  std::string body;
  BodyRead got = r.stream->raw([&](const char* data, size_t n) {
    if (n > kDefaultBodyLimit - body.size()) return false;
    body.append(data, n);
    return true;
  });
  if (got == BodyRead::TooLarge || got == BodyRead::Stopped) throw apiErr(413, kTooLarge);
  if (got != BodyRead::Ok) throw badRequest("خواندن درخواست ناموفق بود");
  r.body = std::move(body);
  std::string name;
  readJSON(r, [&](JsonIn& in) { in.get("name", name); });
  if (!validBackupName(name)) throw badRequest(kBadName);
  fs::path src = fs::path(backupDir(app)) / name;
  std::error_code ec;
  if (!fs::is_regular_file(src, ec)) throw notFound(kNoBackup);
  copyFile(src.string(), path);
}

// Opens the database now at dbPath: migration, first-run data, an open
// workday and the log entry of the restore, all or nothing.
void openRestored(App& app, const std::string& user) {
  app.openDatabase();
  const int64_t at = app.nowMs();
  tx(*app.db, [&](Q& q) {
    // Nobody signed in before the restore, nor in the file's own past,
    // stays signed in.
    dropAllTokens(q);
    seed(q, at);
    currentWorkday(q, at);
    logAction(q, at, user, "restore", "بازیابی پایگاه داده از نسخه پشتیبان");
  });
}

// Puts the state from before the restore back after a failure past the
// closing of the old handle. Before the live file was replaced it is still
// the old file, whole (its log was emptied or kept); afterwards the
// pre-restore backup, taken under the same exclusive hold, is that state.
void rollBack(App& app, bool replaced, const std::string& prePath) {
  try {
    app.close();
    if (replaced) {
      TempFile back(app.dataDir, "restore-rollback-");
      copyFile(prePath, back.path);
      for (const char* c : kCompanions) removeFile(app.dbPath + c);
      replaceFile(back.path, app.dbPath);
      syncDir(app.dataDir);
    }
    app.openDatabase();
    logLine("restore failed; the previous database is back in use");
  } catch (const std::exception& e) {
    app.close();
    logLine(std::string("error: restore failed and the previous database could not be reopened: ") + e.what());
  }
}

// The exclusive hold of mu for the swap. While it is asked for, new requests
// wait (at most kHoldWait, then a 503), so it is asked for briefly, and
// again after a pause that lets them through, until the requests inside
// (a long report, a backup) have ended.
void holdForSwap(std::unique_lock<RwLock>& excl) {
  constexpr auto kAsk = std::chrono::milliseconds(1000);
  constexpr auto kPause = std::chrono::milliseconds(250);
  constexpr auto kGiveUp = std::chrono::seconds(120);
  const auto until = std::chrono::steady_clock::now() + kGiveUp;
  while (!excl.try_lock_for(kAsk)) {
    if (std::chrono::steady_clock::now() > until) throw apiErr(503, DB::kBusy);
    std::this_thread::sleep_for(kPause);
  }
}

// The swap, under the exclusive hold of mu: no request uses the database
// from the pre-restore backup until the restored file is open.
void swapDatabase(App& app, const std::string& candidate, const std::string& user) {
  // The pre-restore copy of a large file takes seconds: it is made first,
  // while requests go on, and made again under the exclusive hold only when
  // a write was committed meanwhile.
  std::optional<BackupItem> early;
  uint64_t seen = 0;
  {
    std::shared_lock hold(app.mu);
    if (!app.db) throw DbError("sql: database is closed");
    seen = app.db->commits();
    try {
      early = makeBackup(app, "pre-restore");
    } catch (const std::exception& e) {
      logLine(std::string("pre-restore backup failed, made again: ") + e.what());
    }
  }
  std::unique_lock excl(app.mu, std::defer_lock);
  holdForSwap(excl);
  if (!app.db) throw DbError("sql: database is closed");
  std::string prePath;
  try {
    if (early && app.db->commits() != seen) {
      removeQuietly((fs::path(backupDir(app)) / early->name).string());
      early.reset();
    }
    BackupItem pre = early ? *early : makeBackup(app, "pre-restore");
    prePath = (fs::path(backupDir(app)) / pre.name).string();
    step("pre-restore");
  } catch (const apiErr&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("پشتیبانگیری از وضعیت فعلی ناموفق بود: ") + e.what());
  }
  bool replaced = false;
  try {
    app.close();
    step("closed");
    // The close checkpoints the log into the file; a log that still holds
    // pages would take them along if it were deleted.
    std::error_code ec;
    auto walSize = fs::file_size(app.dbPath + "-wal", ec);
    if (!ec && walSize > 0) throw std::runtime_error("the database log could not be written into the database file");
    for (const char* c : kCompanions) removeFile(app.dbPath + c);
    step("companions-removed");
    replaceFile(candidate, app.dbPath);
    replaced = true;
    syncDir(app.dataDir);
    step("replaced");
    openRestored(app, user);
    step("reopened");
  } catch (...) {
    auto err = std::current_exception();
    rollBack(app, replaced, prePath);
    std::rethrow_exception(err);
  }
}

}  // namespace

BackupHooks& backupHooks() {
  static BackupHooks hooks;
  return hooks;
}

Json toJson(const BackupItem& b) {
  Json j = Json::object();
  j["name"] = b.name;
  j["size"] = b.size;
  j["created_at"] = b.createdAt;
  return j;
}

bool validBackupName(const std::string& name) {
  if (name.size() < 4 || name.compare(name.size() - 3, 3, ".db") != 0) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
           ch == '.' || ch == '-';
  });
}

std::string backupDir(App& app) {
  fs::path dir = fs::path(app.dataDir) / "backups";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir.string();
}

std::vector<BackupItem> listBackupFiles(App& app) {
  std::vector<BackupItem> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(backupDir(app), ec)) {
    std::error_code fe;
    if (e.is_directory(fe) || fe) continue;
    std::string name = e.path().filename().string();
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
    // A rollback journal beside it: a copy that was still being written.
    if (fs::exists(e.path().string() + "-journal", fe) || fe) continue;
    BackupItem b;
    b.name = name;
    b.size = static_cast<int64_t>(e.file_size(fe));
    if (fe) continue;
    b.createdAt = mtimeMs(e.path(), fe);
    if (fe) continue;
    out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end(), [](const BackupItem& a, const BackupItem& b) {
    return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.name > b.name;
  });
  return out;
}

void pruneBackups(App& app, int keep) {
  if (keep <= 0) keep = 30;
  int counted = 0;
  fs::path dir = backupDir(app);
  for (const auto& b : listBackupFiles(app)) {
    if (b.name.find("-manual") != std::string::npos || b.name.find("pre-restore") != std::string::npos) continue;
    if (++counted <= keep) continue;
    std::error_code ec;
    fs::remove(dir / b.name, ec);
  }
}

BackupItem makeBackup(App& app, const std::string& tag) {
  // Read first: a failing read leaves no file behind.
  Settings s = loadSettings(*app.db);
  const std::string dir = backupDir(app);
  const std::string base = "zarvo-" + stamp(nameNow(), "%Y%m%d-%H%M%S") + "-" + tag;
  // Written under a name the list never shows, made durable, then renamed:
  // a backup cut short by a crash is never taken for a whole one.
  TempFile tmp(dir, kBackupTempPrefix);
  removeFile(tmp.path);  // VACUUM INTO writes only a file that does not exist
  vacuumInto(app.db->path(), tmp.path);
  syncFile(tmp.path);
  if (auto& h = backupHooks(); h.backupWritten) h.backupWritten();
  std::string name;
  {
    // Two backups of one second get distinct names: "-2", "-3", … .
    static std::mutex naming;
    std::lock_guard lk(naming);
    std::error_code ec;
    for (int n = 1;; ++n) {
      name = base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".db";
      if (!fs::exists(fs::path(dir) / name, ec) && !ec) break;
      if (n >= 1000) throw DbError("no free backup name for " + base);
    }
    replaceFile(tmp.release(), (fs::path(dir) / name).string());
  }
  syncDir(dir);
  fs::path path = fs::path(dir) / name;
  BackupItem item = itemOf(path);
  if (!s.Backup.ExtraDir.empty()) {
    std::error_code ec;
    fs::create_directories(s.Backup.ExtraDir, ec);
    if (fs::is_directory(s.Backup.ExtraDir, ec)) {
      try {
        TempFile extra(s.Backup.ExtraDir, kBackupTempPrefix);
        copyFile(path.string(), extra.path);
        replaceFile(extra.release(), (fs::path(s.Backup.ExtraDir) / name).string());
      } catch (const std::exception& e) {
        logLine(std::string("extra backup copy failed: ") + e.what());
      }
    }
  }
  pruneBackups(app, s.Backup.Keep);
  return item;
}

void autoBackupOnStart(App& app) {
  try {
    // Requests are served meanwhile; a restore waits for the copy.
    std::shared_lock hold(app.mu);
    if (!app.db) return;
    if (!loadSettings(*app.db).Backup.AutoOnStart) return;
    std::string today = stamp(nameNow(), "%Y%m%d");
    for (const auto& b : listBackupFiles(app)) {
      if (b.name.find(today) != std::string::npos && b.name.find("-auto") != std::string::npos) return;
    }
    runLowPriority([&] { makeBackup(app, "auto"); });
  } catch (const std::exception& e) {
    logLine(std::string("auto backup failed: ") + e.what());
  }
}

void removeRestoreLeftovers(App& app) {
  for (const char* prefix : {"restore-upload-", "restore-rollback-", "export-"}) {
    for (const auto& n : removeTempLeftovers(app.dataDir, prefix)) logLine("removed " + n + " left by an unfinished run");
  }
  const std::string dir = backupDir(app);
  for (const auto& n : removeTempLeftovers(dir, kBackupTempPrefix)) logLine("removed " + n + " left by an unfinished backup");
  // A backup written in place by an older version and cut short: the file
  // and its journal.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    const std::string journal = "-journal";
    if (n.size() <= journal.size() + 3 || n.compare(n.size() - journal.size(), journal.size(), journal) != 0) continue;
    std::string db = n.substr(0, n.size() - journal.size());
    if (db.compare(db.size() - 3, 3, ".db") != 0) continue;
    std::error_code re;
    fs::remove(fs::path(dir) / db, re);
    fs::remove(e.path(), re);
    if (!re) logLine("removed " + db + " left by an unfinished backup");
  }
}

Json backupOnClose(App& app) {
  try {
    if (!loadSettings(*app.db).Backup.AutoOnCloseDay) return nullptr;
    BackupItem b;
    runLowPriority([&] { b = makeBackup(app, "auto"); });
    return H({{"ok", true}, {"item", toJson(b)}});
  } catch (const std::exception& e) {
    logLine(std::string("auto backup failed: ") + e.what());
    return H({{"ok", false}, {"error", std::string("پشتیبان‌گیری ناموفق بود: ") + e.what()}});
  }
}

void followDayClose(App& app) {
  app.onDayClosed.push_back([](Ctx& c) {
    if (!c.settings().Backup.AutoOnCloseDay) return;
    // After the write lock is released: writes go on while it is made, and
    // the reply says how it went.
    App& app = c.app;
    c.afterRelease([&app](Json& reply) { reply["backup"] = backupOnClose(app); });
  });
}

void copyFile(const std::string& src, const std::string& dst) {
  InFile in(src);
  OutFile out(dst, OutFile::Truncate);
  std::vector<char> buf(1 << 20);
  for (;;) {
    size_t n = in.read(buf.data(), buf.size());
    if (n == 0) break;
    out.write(buf.data(), n);
  }
  out.sync();
  out.close();
}

namespace {

// Tables SQLite itself may add to any file (ANALYZE's statistics); they
// steer the query planner only.
bool plannerStatistics(const SchemaObject& o) {
  return o.type == "table" && ((o.name == "sqlite_stat1" && o.sql == "CREATE TABLE sqlite_stat1(tbl,idx,stat)") ||
                               (o.name == "sqlite_stat4" &&
                                o.sql == "CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)"));
}

}  // namespace

void validateBackupFile(const std::string& path) {
  int64_t version = 0;
  bool ours = false, sound = false;
  try {
    sql::Database db(path, sql::Database::kReadOnly);
    // Whatever the file holds, none of its code may call a function that
    // has effects while it is looked at (hardenConnection turns the trust
    // in the schema off).
    hardenConnection(db);
    version = db.queryInt("PRAGMA user_version");
    if (version >= 1 && version <= kSchemaVersion) {
      // Exactly the tables, indexes, triggers and views this program makes
      // for that version, by name and SQL: a file must not bring code of its
      // own (a trigger that pays into a wallet, a view in place of a table).
      std::vector<SchemaObject> has = schemaObjects(db);
      std::erase_if(has, plannerStatistics);
      ours = has == schemaOfVersion(version);
    }
    if (ours) {
      // Every page, every record's form and the order of every index; not
      // the index contents against the tables (integrity_check), which
      // costs much more on a large file.
      sql::Statement st(db, "PRAGMA quick_check");
      sound = st.step() && st.str(0) == "ok" && !st.step();
    }
  } catch (const DbError&) {
    throw badRequest(kNotDatabase);
  }
  if (version > kSchemaVersion) throw badRequest(kTooNew);
  if (!ours) throw badRequest(kNotOurs);
  if (!sound) throw badRequest(kNotDatabase);
}

// ---- endpoints ----

Json listBackups(Ctx& c) {
  return H({{"dir", backupDir(c.app)}, {"items", toJsonList(listBackupFiles(c.app))}});
}

Json createBackup(Ctx& c) {
  // The copy is made from a snapshot of its own once the write lock is
  // released: writes go on while it runs.
  App& app = c.app;
  Req& r = c.req;
  c.afterRelease([&app, &r](Json& reply) {
    BackupItem b;
    runLowPriority([&] { b = makeBackup(app, "manual"); });
    tx(*app.db, [&](Q& q) { logAction(q, app.nowMs(), userName(r), "backup", "تهیه نسخه پشتیبان " + b.name); });
    reply = H({{"item", toJson(b)}});
  });
  return nullptr;
}

Json deleteBackup(Ctx& c) {
  std::string name = c.req.params["name"];
  if (!validBackupName(name)) throw badRequest(kBadName);
  fs::path p = fs::path(backupDir(c.app)) / name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || !fs::remove(p, ec)) throw notFound(kNoBackup);
  c.log("backup", "حذف نسخه پشتیبان " + name);
  return nullptr;
}

Json downloadBackup(Ctx& c) {
  // Every backup holds all PIN hashes and their salt: administrators only
  // (the route's access). The file is opened here and sent after the
  // request has given back its locks.
  std::string name = c.req.params["name"];
  if (!validBackupName(name)) throw badRequest(kBadName);
  fs::path p = fs::path(backupDir(c.app)) / name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw notFound(kNoBackup);
  c.replyFile(p.string(), "application/octet-stream");
  c.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
  return nullptr;
}

void restoreBackup(App& app, Req& r, Reply& w) {
  try {
    authenticateHeld(app, r);
    requireAdmin(r);
    if (app.restoring.exchange(true)) throw apiErr(409, kRestoreRunning);
    struct Done {
      App& app;
      ~Done() { app.restoring = false; }
    } done{app};
    TempFile candidate(app.dataDir, "restore-upload-");
    if (r.header("Content-Type").rfind("multipart/", 0) == 0) {
      receiveUpload(r, candidate.path);
    } else {
      copyNamed(app, r, candidate.path);
    }
    step("candidate-written");
    validateBackupFile(candidate.path);
    // The check may leave an empty log beside the candidate.
    for (const char* c : kCompanions) removeFile(candidate.path + c);
    step("validated");
    swapDatabase(app, candidate.path, userName(r));
    writeJSON(w, 200, Json{{"ok", true}});
  } catch (...) {
    writeErr(w, std::current_exception());
  }
}
