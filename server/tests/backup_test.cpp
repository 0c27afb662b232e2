// Backup files (making, listing, downloading, deleting, pruning, the
// automatic ones) and restore (by name and by upload, refused files, a
// failure at every step of the swap, concurrency) through the real server.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>


#include "auth.h"
#include "backup.h"
#include "ctx.h"
#include "db.h"
#include "fixture.h"
#include "routes.h"
#include "rwlock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Expected server messages, compared whole with the reply's error text. Which of them a refused
// file gets is part of the tests: no database at all, or a database that is not one of this
// program's.
const char* kBadName = "نام فایل نامعتبر است";
const char* kNoBackup = "فایل پشتیبان یافت نشد";
const char* kNotDatabase = "فایل پایگاه داده معتبر نیست";
const char* kNotOurs = "این فایل نسخه پشتیبان زاروو نیست";
const char* kNoFile = "فایلی انتخاب نشده است";
const char* kUploadFailed = "آپلود فایل ناموفق بود";

// The stream is closed on return, so the bytes are in the file before a test goes on to read, copy
// or upload it.
void writeAll(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// Files of the data folder whose name starts with prefix.
std::vector<std::string> filesStarting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  // A directory is listed in no particular order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The name a backup stamped at secs (local time) gets.
std::string nameAt(int64_t secs, const std::string& tag) {
  // Uses local time, so the expected name follows the time zone of the machine. In UTC, 1742551200
  // with the tag manual gives zarvo-20250321-100000-manual.db.
  time_t t = static_cast<time_t>(secs);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return "zarvo-" + std::string(buf) + "-" + tag + ".db";
}

// The server, a settable clock for backup names and helpers for marker rows. A marker put in
// before a backup and another after it tell which state of the data the server is working on.
class Backups : public ::testing::Test {
 protected:
  TestServer s{tableWithTestRestore()};
  // Backup names are stamped from this clock (Unix seconds), so that
  // tests choose the second and the day.
  std::atomic<int64_t> nameSecs{1742551200};  // 2025-03-21 10:00:00 UTC

  // Static because it is called to initialize s, before the members declared after it exist.
  static Router tableWithTestRestore() {
    Router rt = apiRoutes();
    // The restore with a small upload limit, to reach it with few bytes.
    rt.addStream("POST", "/api/test/restore", restoreBackup, 64u << 10);
    return rt;
  }

  void SetUp() override {
    // The clock is read on the server's threads while tests move it, hence the atomic nameSecs.
    // The hook holds this, so it must not outlive the fixture.
    backupHooks().nameClock = [this] { return Clock::time_point(std::chrono::seconds(nameSecs.load())); };
  }
  // The hooks are shared by the whole process. Left in place, they would call into a destroyed
  // fixture from the next test.
  void TearDown() override { backupHooks() = BackupHooks{}; }

  fs::path dir() { return s.dir() / "backups"; }

  void setBackup(const Json& section) { s.setting("backup", section.dump()); }

  // A customer standing for "the data as it was".
  void addMarker(const std::string& name) {
    s.app().db->exec("INSERT INTO customers(phone,name,created_at) VALUES('',?,0)", {name});
  }
  int64_t markers(const std::string& name) {
    return s.app().db->queryInt("SELECT COUNT(*) FROM customers WHERE name=?", {name});
  }
  std::string newestLogAction() {
    // COALESCE turns an empty log into an empty string, so the query gives a row in either case.
    return s.app().db->queryRow("SELECT COALESCE((SELECT action FROM logs ORDER BY id DESC LIMIT 1),'')", {},
                                [](Row& r) { return r.str(0); });
  }

  // Sends content as one part of a multipart form, the way a browser uploads a file. The field
  // name and path can be chosen to test refusals. Status -1 means that no reply came at all, and a
  // body that is not JSON leaves json null instead of throwing.
  Resp upload(const std::string& content, const std::string& field = "file", const std::string& path = "/api/backups/restore",
              const httplib::Headers& headers = {}) {
    httplib::Client cli("127.0.0.1", s.port());
    cli.set_read_timeout(30, 0);
    httplib::MultipartFormDataItems items = {{field, content, "zarvo.db", "application/octet-stream"}};
    auto res = cli.Post(path.c_str(), headers, items);
    Resp out;
    if (!res) {
      out.status = -1;
      return out;
    }
    out.status = res->status;
    out.body = res->body;
    out.json = Json::parse(out.body, nullptr, false);
    if (out.json.is_discarded()) out.json = nullptr;
    return out;
  }

  // A backup made now, by name; nameSecs moves on so the next one is free.
  std::string backupNow(const std::string& tag = "manual") {
    // Moving the clock on by a second keeps the names plain; a second backup within the same
    // second would get a number at its end.
    std::string name = makeBackup(s.app(), tag).name;
    nameSecs += 1;
    return name;
  }
};

// Follows one backup through its whole life: made, listed, downloaded whole and in parts, deleted,
// and gone.
TEST_F(Backups, ManualBackupIsListedDownloadedAndDeleted) {
  auto made = s.post("/api/backups");
  ASSERT_EQ(made.status, 200) << made.body;
  const Json& item = made.json["item"];
  std::string name = item["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(zarvo-\d{8}-\d{6}-manual\.db)"))) << name;
  std::string bytes = readFile(dir() / name);
  EXPECT_EQ(item["size"], static_cast<int64_t>(bytes.size()));
  // Compares the member names in the order they appear. Sorted by name, created_at would come
  // first, so this needs a Json that keeps the order of insertion.
  EXPECT_EQ(std::vector<std::string>({"name", "size", "created_at"}),
            (std::vector<std::string>{item.begin().key(), std::next(item.begin()).key(), std::prev(item.end()).key()}));
  EXPECT_NO_THROW(validateBackupFile((dir() / name).string()));
  EXPECT_EQ(newestLogAction(), "backup");

  auto list = s.get("/api/backups");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.json["dir"], dir().string());
  ASSERT_EQ(list.json["items"].size(), 1u);
  EXPECT_EQ(list.json["items"][0], item);

  auto got = s.get("/api/backups/" + name);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"" + name + "\"");
  EXPECT_FALSE(got.header("Last-Modified").empty());

  // Byte ranges include both ends, so 0-99 is 100 bytes, and -10 asks for the last ten. A range
  // starting at the size begins one past the last byte and gives 416. A request for two ranges
  // gets the whole file with a 200.
  struct RangeCase {
    std::string range;
    int status;
    std::string body;
  } ranges[] = {
      {"bytes=0-99", 206, bytes.substr(0, 100)},
      {"bytes=-10", 206, bytes.substr(bytes.size() - 10)},
      {"bytes=100-", 206, bytes.substr(100)},
      {"bytes=" + std::to_string(bytes.size()) + "-", 416, ""},
      {"bytes=0-1,5-6", 200, bytes},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.range);
    auto r = s.get("/api/backups/" + name, {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  // A client that sends back the ETag of an unchanged file gets 304, so the file is not sent
  // again.
  EXPECT_EQ(s.get("/api/backups/" + name, {{"If-None-Match", got.header("ETag")}}).status, 304);

  auto del = s.del("/api/backups/" + name);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.json, Json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(dir() / name));
  EXPECT_EQ(s.app().db->queryRow("SELECT details FROM logs ORDER BY id DESC LIMIT 1", {},
                                 [](Row& r) { return r.str(0); }),
            "حذف نسخه پشتیبان " + name);
  EXPECT_EQ(s.del("/api/backups/" + name).status, 404);
  // An empty list must be an empty array and not null.
  EXPECT_EQ(s.get("/api/backups").json["items"], Json::array());
}

TEST_F(Backups, BackupsOfTheSameSecondGetDistinctNames) {
  auto first = s.post("/api/backups");
  ASSERT_EQ(first.status, 200);
  std::string name = first.json["item"]["name"];
  EXPECT_EQ(name, nameAt(nameSecs, "manual"));
  std::string bytes = readFile(dir() / name);
  auto second = s.post("/api/backups");
  ASSERT_EQ(second.status, 200) << second.body;
  // The first six characters are the prefix zarvo- and the next 15 are the stamp, such as
  // 20250321-100000. The clock stands still in this test, so the second and third backups differ
  // from the first by the number at the end.
  EXPECT_EQ(second.json["item"]["name"], "zarvo-" + name.substr(6, 15) + "-manual-2.db");
  EXPECT_EQ(makeBackup(s.app(), "manual").name, "zarvo-" + name.substr(6, 15) + "-manual-3.db");
  // The first file still has its bytes, so the later backups did not overwrite it.
  EXPECT_EQ(readFile(dir() / name), bytes);
  EXPECT_EQ(s.get("/api/backups").json["items"].size(), 3u);
}

// A name of the wrong shape gives 400, and a well-formed one without a file gives 404. In the
// paths %5C is a backslash and %20 a space, so the check has to see the decoded name.
TEST_F(Backups, NamesAreCheckedBeforeAnyFileAccess) {
  // Lies one level above the backup folder, where a name with a parent step would lead. At the end
  // it must still exist after all the deletes.
  writeAll(s.dir() / "config.json", "{}");
  fs::create_directories(dir());
  struct Case {
    std::string name;  // as it goes into the path
    int status;
    const char* error;
  } cases[] = {
      {"notes.txt", 400, kBadName},      {"..%5Cconfig.json", 400, kBadName}, {"a%20b.db", 400, kBadName},
      {".db", 400, kBadName},            {"x.DB", 400, kBadName},             {"..", 400, kBadName},
      {"missing.db", 404, kNoBackup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = s.get("/api/backups/" + c.name);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.error(), c.error);
    auto d = s.del("/api/backups/" + c.name);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.error(), c.error);
  }
  // Restoring takes the name from a JSON body and not from the path, but has to apply the same
  // check.
  auto r = s.post("/api/backups/restore", {{"name", "..\\config.json"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), kBadName);
  r = s.post("/api/backups/restore", {{"name", "missing.db"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.error(), kNoBackup);
  // A folder named like a backup is no backup.
  fs::create_directories(dir() / "folder.db");
  EXPECT_EQ(s.get("/api/backups/folder.db").status, 404);
  EXPECT_EQ(s.del("/api/backups/folder.db").status, 404);
  EXPECT_TRUE(fs::exists(s.dir() / "config.json"));
}

// Keeping 3 counts the new backup too. With it there are six automatic ones, and the new one and
// the two youngest of the others stay. The manual and pre-restore files are older than all of
// these, yet are neither removed nor counted.
TEST_F(Backups, PruningKeepsTheNewestAutomaticOnly) {
  setBackup({{"keep", 3}});
  fs::create_directories(dir());
  auto at = fs::file_time_type::clock::now() - 10h;
  // Five automatic backups (a file copied in by hand counts as one), oldest
  // first, and older manual and pre-restore ones.
  std::vector<std::string> autos = {"zarvo-20250101-100000-auto.db", "zarvo-20250102-100000-auto.db", "mine.db",
                                    "zarvo-20250104-100000-auto.db", "zarvo-20250105-100000-auto.db"};
  std::vector<std::string> kept = {"zarvo-20241201-100000-manual.db", "zarvo-20241202-100000-pre-restore.db"};
  int i = 0;
  for (const auto& n : kept) {
    writeAll(dir() / n, "x");
    // The times are set a minute apart, running on through both lists, because files written one
    // right after another could share a time and leave their order open.
    fs::last_write_time(dir() / n, at + std::chrono::minutes(i++));
  }
  for (const auto& n : autos) {
    writeAll(dir() / n, "x");
    fs::last_write_time(dir() / n, at + std::chrono::minutes(i++));
  }
  std::string made = makeBackup(s.app(), "auto").name;
  std::vector<std::string> left;
  for (const auto& b : listBackupFiles(s.app())) left.push_back(b.name);
  EXPECT_EQ(left, (std::vector<std::string>{made, autos[4], autos[3], kept[1], kept[0]}));
}

TEST_F(Backups, StartUpBackupOncePerDay) {
  // Counts automatic backups whose name holds the given day, so the result depends on the stamped
  // name and not on the time of the file.
  auto autosToday = [&](const std::string& day) {
    int n = 0;
    for (const auto& b : listBackupFiles(s.app())) n += b.name.find(day) != std::string::npos && b.name.find("-auto") != std::string::npos;
    return n;
  };
  // 2025-03-21 at noon in any time zone.
  nameSecs = 1742558400;
  autoBackupOnStart(s.app());
  auto files = listBackupFiles(s.app());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, nameAt(nameSecs, "auto"));
  // Characters 6 to 13 of the name are the date, taken from the file itself so that it is the
  // local day in whatever zone the test runs.
  std::string day = files[0].name.substr(6, 8);
  EXPECT_TRUE(std::regex_match(files[0].name, std::regex(R"(zarvo-\d{8}-\d{6}-auto\.db)")));

  nameSecs += 60;
  autoBackupOnStart(s.app());  // same day: none
  EXPECT_EQ(autosToday(day), 1);

  // With the day's file gone a new one is made, so the decision rests on the files that are there
  // and not on a note that today's backup was done.
  fs::remove(dir() / files[0].name);
  autoBackupOnStart(s.app());  // deleted: one again
  EXPECT_EQ(autosToday(day), 1);

  nameSecs += 86400;  // the next day
  autoBackupOnStart(s.app());
  EXPECT_EQ(listBackupFiles(s.app()).size(), 2u);

  // A new day has begun below, so it is the setting alone that keeps the count at 2.
  setBackup({{"auto_on_start", false}});
  nameSecs += 86400;
  autoBackupOnStart(s.app());
  EXPECT_EQ(listBackupFiles(s.app()).size(), 2u);
}

// The start-up backup runs beside the server: reads and writes are answered
// while it copies, and the copy is there once it is done.
TEST_F(Backups, StartUpBackupLetsRequestsThrough) {
  // Two promises hold the backup at a known point: copying tells the test that the hook was
  // reached, and release lets it go on. The hook may run just once, as setting a promise twice
  // throws.
  std::promise<void> copying, release;
  auto released = release.get_future().share();
  backupHooks().backupWritten = [&] {
    copying.set_value();
    released.wait();
  };
  auto backup = std::async(std::launch::async, [&] { autoBackupOnStart(s.app()); });
  copying.get_future().wait();
  for (const char* what : {"read", "write"}) {
    SCOPED_TRACE(what);
    auto t0 = std::chrono::steady_clock::now();
    // The backup is stopped inside its hook during these requests. If it held a lock they need,
    // they could not be answered within the second allowed.
    auto r = std::string(what) == "read" ? s.get("/api/state") : s.post("/api/customers", {{"name", "during"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
  // The copy has been written but is not finished, and must not be offered for download or restore
  // under a backup name yet.
  EXPECT_TRUE(listBackupFiles(s.app()).empty()) << "listed before it was complete";
  release.set_value();
  // Waited for before the list is read, and before the promises that the hook refers to go out of
  // scope.
  backup.get();
  auto files = listBackupFiles(s.app());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, nameAt(nameSecs, "auto"));
}

TEST_F(Backups, CloseDayBackupFollowsItsSetting) {
  Json made = backupOnClose(s.app());
  auto files = listBackupFiles(s.app());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].name.find("-auto.db"), std::string::npos);
  // The return value goes into the answer to closing the day: ok and the item, in the same form as
  // the backup list gives it. With the setting off it is null and no file is made.
  EXPECT_EQ(made, H({{"ok", true}, {"item", toJson(files[0])}}));

  nameSecs += 1;
  setBackup({{"auto_on_close_day", false}});
  EXPECT_TRUE(backupOnClose(s.app()).is_null());
  EXPECT_EQ(listBackupFiles(s.app()).size(), 1u);
}

TEST_F(Backups, ExtraFolderGetsACopyAndItsFailuresDoNotFailTheBackup) {
  TempDir extra;
  // Neither of the two levels exists yet, so the backup has to create the whole path before
  // copying.
  fs::path folder = extra.path / "usb" / "zarvo";
  setBackup({{"extra_dir", folder.string()}});
  std::string name = backupNow();
  EXPECT_EQ(readFile(folder / name), readFile(dir() / name));

  // A folder that cannot be created: nothing copied, the backup stands.
  writeAll(extra.path / "plain-file", "x");
  // The path runs through a plain file, so creating the folder must fail, even for a user who may
  // write anywhere.
  setBackup({{"extra_dir", (extra.path / "plain-file" / "sub").string()}});
  auto r = s.post("/api/backups");
  EXPECT_EQ(r.status, 200) << r.body;
  nameSecs += 1;

  // The copy itself fails (a folder holds the name): logged, the backup stands.
  setBackup({{"extra_dir", folder.string()}});
  std::string blocked = nameAt(nameSecs, "manual");
  // A folder with the very name the next backup will get makes the copy fail while the extra
  // folder itself is fine. The name is known in advance because the clock is fixed.
  fs::create_directories(folder / blocked);
  auto r2 = s.post("/api/backups");
  ASSERT_EQ(r2.status, 200) << r2.body;
  // The name has no number at its end: a name taken in the extra folder does not count as taken in
  // the backup folder.
  EXPECT_EQ(r2.json["item"]["name"], blocked);
  EXPECT_TRUE(fs::is_directory(folder / blocked));
}


// Each route is tried without a token, giving 401, and with an operator's token, giving 403.
TEST_F(Backups, DownloadAndTheBackupRoutesAreForAdministrators) {
  std::string name = backupNow();
  int64_t admin = s.addUser("مدیر", "admin");
  int64_t op = s.addUser("اپراتور", "operator");
  s.requireLogin();
  std::string adminTok = s.tokenFor(admin), opTok = s.tokenFor(op);
  struct Case {
    std::string method, path;
  } routes[] = {{"GET", "/api/backups/" + name}, {"GET", "/api/backups"}, {"POST", "/api/backups"},
                {"DELETE", "/api/backups/" + name}, {"POST", "/api/backups/restore"}};
  for (const auto& c : routes) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The restore gets a complete and valid body, so a refusal can come just from who is asking
    // and not from what was sent.
    std::string body = c.path == "/api/backups/restore" ? Json({{"name", name}}).dump() : "";
    EXPECT_EQ(s.request(c.method, c.path, body).status, 401);
    auto r = s.request(c.method, c.path, body, bearer(opTok));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.error(), kAdminOnly);
  }
  auto r = s.get("/api/backups/" + name, bearer(adminTok));
  // The download also shows that the DELETE requests refused above left the file in place.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, readFile(dir() / name));
}

// Form data sent to a route that reads JSON is read as its bytes: a bad
// body like any other, not a failure of the server.
TEST_F(Backups, FormDataToAJsonRouteIsRefusedByItsType) {
  auto r = upload("abc", "file", "/api/customers");
  EXPECT_EQ(r.status, 415) << r.body;
  EXPECT_EQ(r.error(), "نوع داده ارسالی باید JSON باشد");
  EXPECT_EQ(s.get("/api/state").status, 200);
}

// A copy that fails without an error would pass for a good backup. The source of 3 MiB, 3,145,728
// bytes, also makes the plain case copy a good amount of data.
TEST(CopyFile, EveryFailureIsAnError) {
  TempDir t;
  writeAll(t.path / "src", std::string(3 << 20, 'z'));
  copyFile((t.path / "src").string(), (t.path / "dst").string());
  EXPECT_EQ(readFile(t.path / "dst"), readFile(t.path / "src"));
  fs::create_directories(t.path / "folder");
  struct Case {
    const char* what;
    fs::path src, dst;
  } cases[] = {
      {"full disk", t.path / "src", "/dev/full"},
      {"missing source", t.path / "none", t.path / "dst2"},
      {"source is a folder", t.path / "folder", t.path / "dst3"},
      {"destination folder missing", t.path / "src", t.path / "no" / "dst"},
  };
  // /dev/full is a Linux device that opens normally and fails on writing as a full disk does, so
  // this case needs errors of writing or closing to be noticed, not just those of opening.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(copyFile(c.src.string(), c.dst.string()), std::runtime_error);
  }
}

// The part before .db must not be empty, which is why .db is refused while ..db passes: its first
// dot is an ordinary character and leads to no other folder. The ending is matched with its case.
TEST(BackupNames, Pattern) {
  for (const char* ok : {"zarvo-20250321-184502-manual.db", "a.db", "..db", "A_b-c.9.db"}) {
    EXPECT_TRUE(validBackupName(ok)) << ok;
  }
  for (const char* bad : {"", ".db", "a.DB", "a.db ", "a/b.db", "..\\b.db", "a b.db", "a.db/", "ä.db", "a.sqlite"}) {
    EXPECT_FALSE(validBackupName(bad)) << bad;
  }
}

// ---- restore ----

class Restore : public Backups {
 protected:
  std::vector<std::string> leftovers() {
    // The restore's own files lie in the data folder under this prefix, so an empty list means
    // that it cleaned up after itself.
    auto a = filesStarting(s.dir(), "restore-");
    return a;
  }
};

// The account and the first marker are in the backup, the second marker is not. Afterwards the
// data must be as it was at the backup, while the log entry and the pre-restore file come from the
// restore itself.
TEST_F(Restore, ByNameReplacesTheDataVoidsTokensAndLogs) {
  int64_t admin = s.addUser("مدیر", "admin");
  addMarker("before");
  std::string name = backupNow();
  addMarker("after");
  // Workdays of the live file: the restored file brings its own.
  s.app().db->exec("UPDATE workdays SET closed_at=1");
  // The live file now has a closed and an open workday. The restored one must have one workday in
  // all, so the two sets must not be mixed.
  s.app().db->exec("INSERT INTO workdays(opened_at) VALUES(5)");
  s.requireLogin();
  std::string tok = s.tokenFor(admin);
  // Shows that the token works before the restore, so that the 401 further down is the restore's
  // doing.
  ASSERT_EQ(s.get("/api/backups", bearer(tok)).status, 200);

  auto r = s.post("/api/backups/restore", {{"name", name}}, bearer(tok));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json, Json({{"ok", true}}));
  EXPECT_EQ(markers("before"), 1);
  EXPECT_EQ(markers("after"), 0);
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM workdays WHERE closed_at=0"), 1);
  EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM workdays"), 1);
  EXPECT_EQ(newestLogAction(), "restore");
  EXPECT_EQ(s.app().db->queryRow("SELECT user FROM logs ORDER BY id DESC LIMIT 1", {}, [](Row& r) { return r.str(0); }),
            "مدیر");
  // Login was not required in the backup: the restored settings rule.
  s.app().db->exec("INSERT INTO settings(key,value) VALUES('security','{\"require_login\":true}') "
                   "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  // The user exists in the restored data too, so it is not a missing account that makes the token
  // fail: the restore has ended it.
  EXPECT_EQ(s.get("/api/backups", bearer(tok)).status, 401);
  // Two files: the manual backup and the one made of the live data just before the swap.
  EXPECT_EQ(filesStarting(dir(), "zarvo-").size(), 2u);
  bool pre = false;
  for (const auto& b : listBackupFiles(s.app())) pre = pre || b.name.find("-pre-restore.db") != std::string::npos;
  EXPECT_TRUE(pre);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The pre-restore backup holds the state from just before: restoring it
  // brings "after" back.
  nameSecs += 1;
  std::string preName;
  for (const auto& b : listBackupFiles(s.app()))
    if (b.name.find("pre-restore") != std::string::npos) preName = b.name;
  // The request below carries no token and would be refused while login is required.
  s.app().db->exec("DELETE FROM settings WHERE key='security'");
  ASSERT_EQ(s.post("/api/backups/restore", {{"name", preName}}).status, 200);
  EXPECT_EQ(markers("after"), 1);
}

TEST_F(Restore, ByUploadReplacesTheData) {
  addMarker("before");
  std::string name = backupNow();
  addMarker("after");
  auto r = upload(readFile(dir() / name));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(markers("before"), 1);
  EXPECT_EQ(markers("after"), 0);
  EXPECT_EQ(newestLogAction(), "restore");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The live file itself, copied while the server ran, is a valid upload.
  nameSecs += 1;
  addMarker("live");
  // In WAL mode recent changes may still be in the file next to the database. The checkpoint moves
  // them into the main file, as just that one is read here and the marker live would otherwise be
  // missing from the upload.
  s.app().db->query("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](Row&) {});
  std::string live = readFile(s.app().dbPath);
  addMarker("later");
  r = upload(live);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(markers("live"), 1);
  EXPECT_EQ(markers("later"), 0);
}

// A database with the given tables and schema version, as bytes.
std::string sqliteFile(const std::vector<std::string>& tables, int version) {
  // The inner block closes the database before its bytes are read, and the folder goes away on
  // return, so the content is handed back as a string. The tables have a single column x: the
  // names may be right, but the schema is not.
  TempDir t;
  fs::path p = t.path / "x.db";
  {
    sql::Database db(p.string());
    for (const auto& name : tables) db.exec("CREATE TABLE " + name + "(x)");
    db.exec("PRAGMA user_version = " + std::to_string(version));
  }
  return readFile(p);
}

// The cases go from no database at all to one that lacks just a table or has the wrong version. An
// empty upload counts as a database that is not ours, because SQLite opens a file of zero bytes as
// an empty database. A half file still begins like a database but fails as damaged.
TEST_F(Restore, RefusedFilesChangeNothing) {
  int64_t admin = s.addUser("مدیر", "admin");
  std::string tok = s.tokenFor(admin);
  addMarker("live");
  std::string good = readFile(dir() / backupNow());
  const std::vector<std::string> ours = {"settings", "stations", "bills", "customers"};
  struct Case {
    const char* what;
    std::string content;
    const char* field;
    const char* error;
  } cases[] = {
      {"text", "just some notes\n", "file", kNotDatabase},
      {"empty", "", "file", kNotOurs},
      {"foreign sqlite", sqliteFile({"settings", "stations", "bills"}, 1), "file", kNotOurs},
      {"version 0", sqliteFile(ours, 0), "file", kNotOurs},
      {"newer schema", sqliteFile(ours, kSchemaVersion + 1), "file",
       "این نسخه پشتیبان از نسخه جدیدتر برنامه است و در این نسخه باز نمی‌شود"},
      {"truncated", good.substr(0, good.size() / 2), "file", kNotDatabase},
      {"no file field", good, "other", kNoFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = upload(c.content, c.field, "/api/backups/restore", bearer(tok));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(markers("live"), 1);
    // The one file is the backup made above. A refused file must be found out before the
    // pre-restore backup is made, otherwise bad uploads would fill the folder.
    EXPECT_EQ(listBackupFiles(s.app()).size(), 1u);  // no pre-restore backup
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(s.get("/api/backups", bearer(tok)).status, 200);  // the token still stands
  }
  // A multipart body that is not form data, and one that is broken.
  auto r = s.request("POST", "/api/backups/restore", "--x\r\n\r\nabc\r\n--x--\r\n",
                     {{"Content-Type", "multipart/mixed; boundary=x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), kUploadFailed);
  // The type is right this time, but the body has no boundary line, so no part can be found in it.
  r = s.request("POST", "/api/backups/restore", "garbage without boundaries",
                {{"Content-Type", "multipart/form-data; boundary=x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), kUploadFailed);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file must hold exactly the schema this program makes for its version:
// code planted beside the tables (a trigger that pays into a wallet, one that
// makes everyone an administrator, a view in place of a table) is refused.
TEST_F(Restore, PlantedSchemaObjectsAreRefused) {
  int64_t admin = s.addUser("مدیر", "admin");
  std::string tok = s.tokenFor(admin);
  addMarker("live");
  std::string good = readFile(dir() / backupNow());
  TempDir work;
  // Applies one change to a fresh copy of a good backup, so the planted change is the difference
  // that gets the file refused. The inner block closes the database before its bytes are read.
  auto craft = [&](const std::string& sql) {
    fs::path p = work.path / "crafted.db";
    fs::remove(p);
    writeAll(p, good);
    {
      sql::Database db(p.string());
      db.exec(sql);
    }
    return readFile(p);
  };
  // The rewritten trigger keeps its name, so comparing names would not find it; the definition has
  // to be compared. The last two cases show that both one object more and one object fewer are
  // refused.
  struct Case {
    const char* what;
    const char* sql;
  } cases[] = {
      {"trigger on payments",
       "CREATE TRIGGER pay_bonus AFTER INSERT ON payments BEGIN "
       "UPDATE customers SET wallet=wallet+1000000 WHERE id=NEW.customer_id; END"},
      {"trigger on users",
       "CREATE TRIGGER all_admins AFTER UPDATE ON users BEGIN UPDATE users SET role='admin', pin_hash=''; END"},
      {"view named expenses",
       "DROP TABLE expenses; CREATE VIEW expenses(id,workday_id,day,amount,category,note,created_by,created_at,"
       "deleted) AS SELECT 1,1,0,99000000,'','','',0,0"},
      {"one of ours rewritten",
       "DROP TRIGGER bills_stats_insert; CREATE TRIGGER bills_stats_insert AFTER INSERT ON bills BEGIN "
       "UPDATE customers SET debt=0; END"},
      {"an extra table", "CREATE TABLE notes(x)"},
      {"an index fewer", "DROP INDEX ledger_ref_workday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = upload(craft(c.sql), "file", "/api/backups/restore", bearer(tok));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.error(), kNotOurs);
    EXPECT_EQ(markers("live"), 1);
    // Looks into the live database, where nothing from the refused files may have arrived.
    EXPECT_EQ(s.app().db->queryInt("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('pay_bonus','all_admins')"), 0);
  }
  // The same file untouched is restored.
  EXPECT_EQ(upload(good, "file", "/api/backups/restore", bearer(tok)).status, 200);
}

TEST_F(Restore, UploadsOverTheLimitAre413AndLeaveNothing) {
  addMarker("live");
  std::string good = readFile(dir() / backupNow());
  // The second upload below has to be larger than the test route's limit of 65,536 bytes, or it
  // would not be refused for its size.
  ASSERT_GT(good.size(), 64u << 10);
  // Streamed (chunked) past the route's limit.
  httplib::Client cli("127.0.0.1", s.port());
  size_t sent = 0;
  // With no length given the body goes out in chunks, so the server cannot know the size and has
  // to count while it reads. Each call adds 16,384 bytes; the end comes once more than 262,144 are
  // sent, that is after 17 chunks or 278,528 bytes, if the server has not stopped reading before.
  auto res = cli.Post(
      "/api/test/restore", {{"Content-Type", "multipart/form-data; boundary=b"}},
      [&](size_t, httplib::DataSink& sink) {
        std::string head = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"z.db\"\r\n\r\n";
        // The part's header goes out before the first chunk; sent counts just the content after
        // it.
        if (sent == 0) sink.write(head.data(), head.size());
        std::string chunk(16 << 10, 'q');
        sink.write(chunk.data(), chunk.size());
        sent += chunk.size();
        if (sent > (256u << 10)) sink.done();
        return true;
      },
      "multipart/form-data; boundary=b");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // Declared past the limit: refused before the body is read.
  auto r = upload(good, "file", "/api/test/restore");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(markers("live"), 1);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(listBackupFiles(s.app()).size(), 1u);
}

// A failure injected at every step leaves the server answering on the old
// data, with its tokens.
TEST_F(Restore, AFailureAtAnyStepKeepsTheOldDatabase) {
  int64_t admin = s.addUser("مدیر", "admin");
  std::string tok = s.tokenFor(admin);
  addMarker("old");
  std::string name = backupNow();
  // The backup now holds old and the live database holds live, so the two markers show after each
  // failure which file is being served.
  s.app().db->exec("DELETE FROM customers WHERE name='old'");
  addMarker("live");
  // Steps in the order of the swap. Up to pre-restore the live database is still open; from closed
  // on, the restore has to bring the old file back into use before it answers.
  for (std::string failAt : {"candidate-written", "validated", "pre-restore", "closed", "companions-removed",
                             "replaced", "reopened"}) {
    SCOPED_TRACE(failAt);
    nameSecs += 1;
    // The exception is thrown inside the restore, at the step named, and has to come out as a 500
    // with its text. The name is captured by value, as the hook is kept outside this loop.
    backupHooks().restoreStep = [failAt](const std::string& step) {
      if (step == failAt) throw std::runtime_error("injected at " + step);
    };
    auto r = s.post("/api/backups/restore", {{"name", name}}, bearer(tok));
    backupHooks().restoreStep = nullptr;
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.error().find("injected at " + failAt), std::string::npos) << r.error();
    if (failAt == "pre-restore") {
      // A failure to save the current state is reported as such, so the user learns that the
      // restore did not go ahead for lack of a backup.
      EXPECT_NE(r.error().find("پشتیبانگیری از وضعیت فعلی ناموفق بود: "), std::string::npos);
    }
    // Still serving, on the old data, with the old tokens.
    auto list = s.get("/api/customers", bearer(tok));
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(markers("live"), 1);
    EXPECT_EQ(markers("old"), 0);
    EXPECT_NE(newestLogAction(), "restore");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // SQLite takes a journal lying next to a database for an unfinished change and rolls it back
    // on opening. One left from the other file could damage the data.
    EXPECT_FALSE(fs::exists(s.app().dbPath + "-journal"));
    // and writes go on
    addMarker("write after " + failAt);
    // Reading alone would not show it if the old database had come back without being writable.
    EXPECT_EQ(markers("write after " + failAt), 1);
  }
  // After all that, a restore goes through.
  nameSecs += 1;
  auto r = s.post("/api/backups/restore", {{"name", name}}, bearer(tok));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(markers("old"), 1);
  EXPECT_EQ(markers("live"), 0);
}

// The first restore is stopped after its file was checked and before the swap. The hook also
// guards the test: a second restore that got as far would set the promise again, which throws.
TEST_F(Restore, ASecondRestoreWhileOneRunsIs409) {
  std::string name = backupNow();
  std::promise<void> reached, release;
  auto releasedF = release.get_future().share();
  backupHooks().restoreStep = [&](const std::string& step) {
    if (step == "validated") {
      reached.set_value();
      releasedF.wait();
    }
  };
  auto first = std::async(std::launch::async, [&] { return s.post("/api/backups/restore", {{"name", name}}); });
  reached.get_future().wait();
  auto second = s.post("/api/backups/restore", {{"name", name}});
  EXPECT_EQ(second.status, 409);
  // Other requests go on while the first one has not reached the swap.
  EXPECT_EQ(s.get("/api/state").status, 200);
  release.set_value();
  EXPECT_EQ(first.get().status, 200);
  // Removed because the next restore also passes the step validated and would set the promise a
  // second time.
  backupHooks().restoreStep = nullptr;
  nameSecs += 1;
  // Shows that the mark of a running restore is cleared once it has ended, so that the 409 does
  // not stay.
  EXPECT_EQ(s.post("/api/backups/restore", {{"name", name}}).status, 200);
}

// A request that comes while the file is being swapped waits a moment, and
// is told to come again when the swap takes longer, rather than hanging;
// afterwards it is served from the restored file.
TEST_F(Restore, RequestsDuringALongSwapGetA503WithRetryAfter) {
  addMarker("old");
  std::string name = backupNow();
  addMarker("live");
  std::promise<void> swapping, release;
  auto released = release.get_future().share();
  backupHooks().restoreStep = [&](const std::string& step) {
    // At this step the old database is closed and the new one is not open yet, the stretch in
    // which no request can be served.
    if (step == "closed") {
      swapping.set_value();
      released.wait();
    }
  };
  auto restore = std::async(std::launch::async, [&] { return s.post("/api/backups/restore", {{"name", name}}); });
  swapping.get_future().wait();
  for (const char* path : {"/api/state", "/api/customers"}) {
    SCOPED_TRACE(path);
    auto t0 = std::chrono::steady_clock::now();
    // A read and a write are tried, as both must get the same answer instead of waiting until the
    // swap is over.
    auto r = std::string(path) == "/api/state" ? s.get(path) : s.post(path, {{"name", "during"}});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.error(), DB::kBusy);
    EXPECT_EQ(r.header("Retry-After"), std::to_string(kRetryAfterSec));
    // The lower bound shows that the request did wait for the swap before giving up; the upper one
    // that it gave up soon after kHoldWait.
    EXPECT_GE(took, kHoldWait);
    EXPECT_LT(took, kHoldWait + 1s);
  }
  release.set_value();
  EXPECT_EQ(restore.get().status, 200);
  EXPECT_EQ(s.get("/api/state").status, 200);
  // The write answered with 503 must not have been carried out later on, neither on the old data
  // nor on the restored.
  EXPECT_EQ(markers("during"), 0);
  EXPECT_EQ(markers("live"), 0);
}

// A swap that cannot start because a long request holds the database asks
// again after a pause: requests arriving meanwhile are served, not held back
// for as long as the long one runs.
TEST(RestoreSwap, AWaitingSwapLetsNewRequestsThroughBetweenItsAttempts) {
  // Declared before the server because the route refers to them: locals are destroyed in reverse
  // order, so the server goes first.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Router rt = apiRoutes();
  rt.add("GET", "/api/test/long", Access::Login, [&](Ctx&) -> Json {
    entered.set_value();
    released.wait();
    return nullptr;
  });
  TestServer s(std::move(rt));
  std::string name = makeBackup(s.app(), "manual").name;
  auto long_ = std::async(std::launch::async, [&] { return s.get("/api/test/long"); });
  entered.get_future().wait();
  auto restore = std::async(std::launch::async, [&] { return s.post("/api/backups/restore", {{"name", name}}); });
  // For three seconds, much longer than one attempt of the swap, every read
  // is answered within the wait of one attempt.
  std::this_thread::sleep_for(100ms);
  int asked = 0, served = 0;
  // asked goes up once for each round, served just for a 200, so the two are equal when no read
  // was turned away. Each read also has to be faster than kHoldWait, or it was held back for a
  // whole attempt.
  for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; ++asked) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = s.get("/api/state");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kHoldWait);
    served += r.status == 200;
    std::this_thread::sleep_for(50ms);
  }
  // Keeps the comparison below from passing on next to no requests.
  EXPECT_GE(asked, 3);
  EXPECT_EQ(served, asked);
  // The long request still holds the database, so the restore must be waiting still; otherwise the
  // reads above were not made during a wait.
  EXPECT_EQ(restore.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(long_.get().status, 200);
  EXPECT_EQ(restore.get().status, 200);
}

// Eight clients ask without pause over connections that stay open, so there is hardly a moment
// without a request running. A swap that waited for a gap without holding new requests back might
// not get its turn.
TEST_F(Restore, CompletesQuicklyWhileBrowsersPoll) {
  std::string name = backupNow();
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0}, failures{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 8; ++i) {
    pollers.emplace_back([&] {
      httplib::Client cli("127.0.0.1", s.port());
      cli.set_tcp_nodelay(true);
      cli.set_keep_alive(true);
      while (!stop) {
        auto r = cli.Get("/api/state");
        if (!r || r->status != 200) ++failures;
        ++polls;
      }
    });
  }
  while (polls < 200) std::this_thread::sleep_for(1ms);
  auto t0 = std::chrono::steady_clock::now();
  auto r = s.post("/api/backups/restore", {{"name", name}});
  auto took = std::chrono::steady_clock::now() - t0;
  // Taken after the restore has returned, so a higher count 100 ms later comes from requests
  // answered from the restored file.
  int before = polls;
  std::this_thread::sleep_for(100ms);
  stop = true;
  for (auto& t : pollers) t.join();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_LT(took, 2s);
  EXPECT_GT(polls.load(), before);  // polling goes on afterwards
  // Not one poll may have failed: each one that met the swap was held for a moment and then
  // served, without a 503.
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Restore, LeftoversOfACutShortRestoreAreRemovedAtStart) {
  for (const char* n : {"restore-upload-0123456789abcdef.tmp", "restore-upload-0123456789abcdef.tmp-wal",
                        "restore-rollback-0123456789abcdef.tmp"}) {
    writeAll(s.dir() / n, "partial");
  }
  // Has the prefix but not the .tmp ending, so it stands for a user's own file that the clean-up
  // has to leave alone.
  writeAll(s.dir() / "restore-notes.txt", "mine");
  removeRestoreLeftovers(s.app());
  EXPECT_EQ(leftovers(), std::vector<std::string>{"restore-notes.txt"});
  EXPECT_TRUE(fs::exists(s.app().dbPath));
}

// A request running when the restore comes finishes on the old database;
// one arriving while the restore waits for it is held back and then served
// from the restored database.
TEST(RestoreSwap, RunningRequestsFinishOnTheOldDataAndLaterOnesSeeTheNew) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // The marker row is in the live data and not in the backup, so 1 means that a request was served
  // from the old database and 0 from the restored one.
  auto count = [](Ctx& c) { return c.q.queryInt("SELECT COUNT(*) FROM customers WHERE name='after'"); };
  Router rt = apiRoutes();
  rt.add("GET", "/api/test/slow", Access::Login, [&](Ctx& c) -> Json {
    entered.set_value();
    released.wait();
    return H({{"after", count(c)}});
  });
  rt.add("GET", "/api/test/count", Access::Login, [&](Ctx& c) -> Json { return H({{"after", count(c)}}); });
  TestServer s(std::move(rt));
  // This test does not use the fixture, so it sets the clock itself and resets the hooks at its
  // end. The later second gives the pre-restore backup a stamp of its own.
  backupHooks().nameClock = [] { return Clock::time_point(std::chrono::seconds(1742551200)); };
  std::string name = makeBackup(s.app(), "manual").name;
  backupHooks().nameClock = [] { return Clock::time_point(std::chrono::seconds(1742551201)); };
  s.app().db->exec("INSERT INTO customers(phone,name,created_at) VALUES('','after',0)");

  auto slow = std::async(std::launch::async, [&] { return s.get("/api/test/slow"); });
  entered.get_future().wait();
  auto restore = std::async(std::launch::async, [&] { return s.post("/api/backups/restore", {{"name", name}}); });
  // The restore waits for the slow request once new shared holds fail.
  for (int i = 0; i < 5000 && s.app().mu.try_lock_shared(); ++i) {
    s.app().mu.unlock_shared();
    std::this_thread::sleep_for(1ms);
  }
  auto later = std::async(std::launch::async, [&] { return s.get("/api/test/count"); });
  // Not answered while the slow request runs: the new request is queued behind the waiting
  // restore, though a shared hold alone would not exclude it.
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  auto r = slow.get();
  // The restore had been waiting for this request, so it still counts the marker in the old data,
  // and the one that came later no longer does.
  EXPECT_EQ(r.json["after"], 1);
  EXPECT_EQ(restore.get().status, 200);
  EXPECT_EQ(later.get().json["after"], 0);
  backupHooks() = BackupHooks{};
}

TEST(RwLockTest, TimedHoldsGiveUpAndAWriterThatGaveUpLetsReadersIn) {
  RwLock mu;
  mu.lock_shared();
  // The shared hold taken above is kept throughout, so the writer's attempt has to run into its
  // timeout.
  EXPECT_FALSE(mu.try_lock_for(50ms));
  // The writer gave up: a new reader gets in at once.
  EXPECT_TRUE(mu.try_lock_shared_for(0ms));
  mu.unlock_shared();
  // A reader waiting behind a writer's attempt gets in when the attempt ends.
  auto writer = std::async(std::launch::async, [&] { return mu.try_lock_for(300ms); });
  for (int i = 0; i < 2000 && mu.try_lock_shared(); ++i) {
    mu.unlock_shared();
    std::this_thread::sleep_for(1ms);
  }
  auto t0 = std::chrono::steady_clock::now();
  // Three steps against the same attempt: a reader with 20 ms gives up while the writer waits; one
  // with 2 s gets in when the writer stops; and that it took less than 1 s shows that it was woken
  // then, not at its own timeout.
  EXPECT_FALSE(mu.try_lock_shared_for(20ms));
  EXPECT_TRUE(mu.try_lock_shared_for(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(writer.get());
  // Two shared holds are open by now, the first one and that of the reader that waited. Both must
  // be returned before a writer can get in with no waiting time.
  mu.unlock_shared();
  mu.unlock_shared();
  EXPECT_TRUE(mu.try_lock_for(0ms));
  EXPECT_FALSE(mu.try_lock_shared_for(20ms));
  mu.unlock();
}

// Without this preference for writers, readers that overlap could keep a writer waiting for as
// long as they kept coming.
TEST(RwLockTest, AWaitingWriterHoldsNewReadersBack) {
  RwLock mu;
  mu.lock_shared();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    mu.lock();
    wrote = true;
    mu.unlock();
  });
  // Wait until the writer waits: new readers are then turned away.
  for (int i = 0; i < 2000 && mu.try_lock_shared(); ++i) {
    mu.unlock_shared();
    std::this_thread::sleep_for(1ms);
  }
  // Just a shared hold exists at this point, so it is the waiting writer that turns the new reader
  // away. The flag shows that the writer has not got in yet.
  EXPECT_FALSE(mu.try_lock_shared());
  EXPECT_FALSE(wrote);
  mu.unlock_shared();
  writer.join();
  EXPECT_TRUE(wrote);
  // With the writer gone, the rest checks the plain rules: readers keep a writer out, and a writer
  // keeps readers out.
  EXPECT_TRUE(mu.try_lock_shared());
  EXPECT_FALSE(mu.try_lock());
  mu.unlock_shared();
  EXPECT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
}

}  // namespace
