// What requests hold while they run: a download sends from a file with no
// lock or connection held, a reader that does not come free is a 503, no
// GET writes, and writes go on while a backup is made.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "backup.h"
#include "db.h"
#include "ctx.h"
#include "fixture.h"
#include "routes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* kBusy = "سرور مشغول است؛ دوباره امتحان کنید";

// A client that sends a GET and then reads only when told to: a phone on a
// weak Wi-Fi, or one that stopped reading.
class SlowClient {
 public:
  SlowClient(int port, const std::string& path) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // A small receive window, so that the server's bytes back up quickly.
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    connected_ = connected_ && send(fd_, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size());
  }
  ~SlowClient() { close(fd_); }
  bool connected() const { return connected_; }
  // Waits for the first byte of the reply, leaving it unread.
  bool replied() {
    char c;
    return recv(fd_, &c, 1, MSG_PEEK) == 1;
  }
  // Everything until the server closes the connection.
  std::string readRest() {
    std::string out;
    char buf[1 << 16];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Waits up to ms for ok() to hold.
template <class F>
bool eventually(F ok, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ok();
}

// Files of dir whose name starts with prefix.
int countStarting(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

class Stalls : public ::testing::Test {
 protected:
  TestServer s;

  void TearDown() override { backupHooks() = BackupHooks{}; }

  // About 30 MB of customers: far more than the socket buffers hold.
  void manyCustomers() {
    s.app().db->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150000) "
        "INSERT INTO customers(phone,name,created_at) SELECT '', substr(hex(zeroblob(100)),1,200)||i, 0 FROM n");
  }
};

TEST_F(Stalls, ADownloadThatIsNotReadHoldsNoLockAndNoConnection) {
  manyCustomers();
  const std::string backup = makeBackup(s.app(), "manual").name;
  struct Case {
    std::string path;
    std::string mark;  // a text the body must hold
  };
  for (const Case& c : {Case{"/api/reports/export?kind=customers", "00000000150000"},
                        Case{"/api/backups/" + backup, "SQLite format 3"}}) {
    SCOPED_TRACE(c.path);
    SlowClient client(s.port(), c.path);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.replied());
    // While the client reads nothing, a restore could take the exclusive
    // hold and every reader is free.
    EXPECT_TRUE(eventually([&] {
      if (!s.app().mu.try_lock()) return false;
      s.app().mu.unlock();
      return true;
    })) << "the download held the request lock while it waited on its client";
    std::vector<DB::Lease> readers;
    for (int i = 0; i < DB::kReaders; ++i) {
      if (auto l = s.app().db->tryAcquire()) readers.push_back(std::move(*l));
    }
    EXPECT_EQ(readers.size(), static_cast<size_t>(DB::kReaders)) << "the download held a reader";
    readers.clear();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.post("/api/customers", {{"name", "در حین دانلود"}}).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    std::string all = client.readRest();
    size_t head = all.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(all.rfind("HTTP/1.1 200", 0), 0u) << all.substr(0, head);
    std::string body = all.substr(head + 4);
    EXPECT_NE(all.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
    EXPECT_GT(body.size(), 20u << 20);
    EXPECT_NE(body.find(c.mark), std::string::npos);
  }
  // The export's file is gone once sent.
  EXPECT_TRUE(eventually([&] { return countStarting(s.dir(), "export-") == 0; }));
}

TEST_F(Stalls, ARequestThatFindsNoReaderIsABusy503) {
  s.app().db->readerWait = 100ms;
  {
    std::vector<DB::Lease> all;
    for (int i = 0; i < DB::kReaders; ++i) all.push_back(s.app().db->acquire());
    for (const char* path : {"/api/state", "/api/reports/export?kind=bills", "/api/workday"}) {
      SCOPED_TRACE(path);
      auto r = s.get(path);
      EXPECT_EQ(r.status, 503);
      EXPECT_EQ(r.error(), kBusy);
      EXPECT_EQ(r.header("Retry-After"), std::to_string(kRetryAfterSec));
    }
  }
  EXPECT_EQ(s.get("/api/state").status, 200);
}

// Heavy work runs on threads of lower priority and its failure reaches the
// caller.
TEST(HeavyReads, LowPriorityThreadsRunTheWorkAndPassItsFailureOn) {
  const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  std::vector<std::future<std::pair<std::thread::id, int>>> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(std::async(std::launch::async, [] {
      std::pair<std::thread::id, int> seen;
      runLowPriority([&] {
        seen = {std::this_thread::get_id(), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))};
        std::this_thread::sleep_for(50ms);
      });
      return seen;
    }));
  }
  for (auto& r : runs) {
    auto [id, nice] = r.get();
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(nice, std::min(mine + 10, 19));
  }
  EXPECT_THROW(runLowPriority([] { throw DbError("disk I/O error"); }), DbError);
}

// Heavy reads (reports over years, exports) run a few at a time: however
// many are asked for, the floor and the writes still find a reader, and the
// ones waiting for their turn hold none.
TEST(HeavyReads, AFewAtATimeAndTheRestOfTheServerGoesOn) {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0, most = 0;
  bool open = false;
  Router rt = apiRoutes();
  rt.addHeavy("GET", "/api/test/heavy", Access::Login, [&](Ctx& c) -> Json {
    c.q.queryInt("SELECT COUNT(*) FROM customers");  // holds its reader
    std::unique_lock lk(mu);
    most = std::max(most, ++inside);
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
    --inside;
    return nullptr;
  });
  TestServer s(std::move(rt));
  s.app().db->readerWait = 300ms;
  std::vector<std::future<Resp>> heavy;
  for (int i = 0; i < DB::kReaders + 2; ++i) {
    heavy.push_back(std::async(std::launch::async, [&] { return s.get("/api/test/heavy"); }));
  }
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return inside == kHeavySlots; }));
  }
  std::this_thread::sleep_for(100ms);  // the others are at the gate
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.get("/api/state").status, 200);
    EXPECT_EQ(s.post("/api/customers", {{"name", "while heavy " + std::to_string(i)}}).status, 200);
  }
  {
    std::lock_guard lk(mu);
    open = true;
  }
  cv.notify_all();
  for (auto& f : heavy) EXPECT_EQ(f.get().status, 200);
  EXPECT_EQ(most, kHeavySlots);
}

TEST_F(Stalls, ReadsNeverOpenAWorkday) {
  auto count = [&] { return s.app().db->queryInt("SELECT COUNT(*) FROM workdays"); };
  // A file changed behind the program's back: no day open.
  s.app().db->exec("UPDATE workdays SET closed_at=1 WHERE closed_at=0");
  const int64_t before = count();
  for (const char* path : {"/api/state", "/api/workday", "/api/bootstrap"}) {
    SCOPED_TRACE(path);
    auto r = s.get(path);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(count(), before);
  }
  EXPECT_EQ(s.get("/api/workday").json["workday"]["id"], 0);
  // The first write that needs a day opens it.
  ASSERT_EQ(s.post("/api/expenses", {{"title", "نان"}, {"amount", 1000}}).status, 200);
  EXPECT_EQ(count(), before + 1);
  EXPECT_NE(s.get("/api/workday").json["workday"]["id"], 0);
}

TEST_F(Stalls, WritesGoOnWhileABackupIsMade) {
  s.app().db->exec(
      "INSERT INTO settings(key,value) VALUES('backup','{\"auto_on_close_day\":true}') "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  struct Case {
    const char* path;
    Json body;
  };
  int n = 0;
  for (const Case& c : {Case{"/api/backups", nullptr}, Case{"/api/workday/close", Json::object()}}) {
    SCOPED_TRACE(c.path);
    // While the copy is being made, another operator adds a customer.
    int status = 0;
    std::chrono::steady_clock::duration took{};
    backupHooks().backupWritten = [&] {
      httplib::Client cli("127.0.0.1", s.port());
      cli.set_read_timeout(3, 0);
      auto t0 = std::chrono::steady_clock::now();
      auto res = cli.Post("/api/customers", dumpJson(Json{{"name", "مشتری " + std::to_string(++n)}}),
                          "application/json");
      took = std::chrono::steady_clock::now() - t0;
      status = res ? res->status : -1;
    };
    auto r = s.post(c.path, c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(status, 200) << "the write waited for the backup";
    EXPECT_LT(took, 1s);
    const Json& item = r.json.contains("backup") ? r.json["backup"]["item"] : r.json["item"];
    if (r.json.contains("backup")) {
      EXPECT_EQ(r.json["backup"]["ok"], true);
    }
    ASSERT_TRUE(item.is_object()) << r.body;
    EXPECT_TRUE(fs::exists(s.dir() / "backups" / item["name"].get<std::string>()));
  }
  EXPECT_EQ(countStarting(s.dir() / "backups", "backup-"), 0);
}

TEST_F(Stalls, AFailedCloseDayBackupIsSaidInTheReply) {
  s.app().db->exec(
      "INSERT INTO settings(key,value) VALUES('backup','{\"auto_on_close_day\":true}') "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  backupHooks().backupWritten = [] { throw std::runtime_error("disk full"); };
  auto r = s.post("/api/workday/close", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["backup"]["ok"], false);
  EXPECT_NE(r.json["backup"]["error"].get<std::string>().find("disk full"), std::string::npos);
  EXPECT_GT(r.json["next"]["id"].get<int64_t>(), r.json["closed"]["id"].get<int64_t>());
  EXPECT_EQ(s.get("/api/backups").json["items"].size(), 0u);
  EXPECT_EQ(countStarting(s.dir() / "backups", "backup-"), 0);
}

TEST_F(Stalls, AnInterruptedBackupIsNeverListedAndGoesAtStart) {
  fs::path dir = s.dir() / "backups";
  fs::create_directories(dir);
  const std::string whole = makeBackup(s.app(), "manual").name;
  for (const char* n : {"backup-0123456789abcdef.tmp", "backup-0123456789abcdef.tmp-journal",
                        "zarvo-20250321-100000-auto.db", "zarvo-20250321-100000-auto.db-journal"}) {
    std::ofstream(dir / n) << "partial";
  }
  std::ofstream(dir / "notes.txt") << "mine";
  auto listed = s.get("/api/backups").json["items"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], whole);
  removeRestoreLeftovers(s.app());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", whole}));
}

}  // namespace
