// Start-up and shutdown of the real program, run as a separate process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>


#include "db.h"
#include "fixture.h"
#include "platform.h"

namespace fs = std::filesystem;
// Runs the built server as a child process and checks what a user or script would see: printed
// text, exit codes, files in the data folder and HTTP replies. A test takes a temporary folder,
// starts one or more Proc objects in it, waits for a known line on stdout, then stops the child by
// signal or request and checks its exit code. Output goes through files, so the text can be
// searched while the child runs and after it has ended. A Proc keeps the child's wait status,
// because a child can be reaped only once and both waiting methods may be the one to do it.
extern char** environ;

namespace {

// The program started with args; stdin from /dev/null, stdout and stderr to
// files, no browser opener on PATH.
struct Proc {
  pid_t pid = -1;
  fs::path out, err;
  // Raw status from waitpid, not an exit code; -1 means the child has not been reaped yet.
  int status = -1;

  Proc(const fs::path& dir, const std::vector<std::string>& args) {
    // Shared by the whole test binary, so several Procs in one folder write to different files. It
    // goes up only after both names are built: the first Proc gets out0.txt and err0.txt.
    static int n = 0;
    out = dir / ("out" + std::to_string(n) + ".txt");
    err = dir / ("err" + std::to_string(n++) + ".txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Reading stdin gives end of file at once, so a prompt in the child cannot hang the test.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program under test sits beside the test binary in the build folder
    // (no path compiled in, so every clone of the tree shares one cache).
    const std::string bin = (std::filesystem::path(exePath()).parent_path() / "zarvo").string();
    std::vector<std::string> all{bin};
    all.insert(all.end(), args.begin(), args.end());
    // argv only points into the strings of all, which must therefore stay alive and unchanged
    // until posix_spawn has returned. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's environment is built from nothing, so the caller's PATH and time zone do not
    // reach it. Only sanitizer options and HOME are copied over.
    std::vector<std::string> env{"PATH=/nonexistent", "TZ=Asia/Tehran"};
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      // rfind with start position 0 can match only at the beginning, which makes this a prefix
      // test.
      if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("HOME=", 0) == 0) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number and may leave pid unspecified on failure, so pid is put
    // back to -1 and the destructor has nothing to kill.
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Cleans up when a failed ASSERT leaves the test early. SIGKILL also ends a child halted by
  // SIGSTOP, and waitpid then removes the zombie. A child already reaped is left alone, since its
  // pid may belong to another process by now.
  ~Proc() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string stdoutText() const { return readFile(out); }
  std::string stderrText() const { return readFile(err); }

  // Waits until stdout holds text; false on timeout or exit.
  bool waitFor(const std::string& text, int ms = 20000) {
    // One look every 20 ms: the default 20000 gives 1000 looks. A value below 20 gives none and
    // returns false.
    for (int i = 0; i < ms / 20; ++i) {
      if (stdoutText().find(text) != std::string::npos) return true;
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        status = st;
        // The child may have written the text between the look above and its exit, so the file is
        // read once more. The saved status lets a later wait() still report the exit code.
        return stdoutText().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Exit code, or -1 if it did not end within ms.
  int wait(int ms = 20000) {
    // Answers from the saved status if the child is already reaped. -2 means a signal killed it,
    // which keeps that apart from a normal exit and from the -1 of a timeout.
    if (status >= 0) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    for (int i = 0; i < ms / 20; ++i) {
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        status = st;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

// A port that is free right now.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, which asks the kernel to choose a port; getsockname then reads
  // back which one it chose. The port is released on return, so nothing reserves it for the
  // caller.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Holds a port busy with a plain listening socket.
struct Busy {
  int fd;
  explicit Busy(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Nothing ever accepts, so a client may connect into the backlog but gets no reply.
    listen(fd, 1);
  }
  ~Busy() { close(fd); }
};

// The closing slash ends the port number, so a search for port 4321 does not match 43210.
std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

TEST(Startup, FirstStartConfigSchemaAndOrderlyStop) {
  TempDir d;
  fs::path data = d.path / "data";
  int port = freePort();
  {
    Proc p(d.path, {"-data", data.string(), "-port", std::to_string(port), "-no-browser"});
    ASSERT_TRUE(p.waitFor("Open in your browser:  " + url(port))) << p.stdoutText() << p.stderrText();
    std::string out = p.stdoutText();
    EXPECT_NE(out.find("Game Net Manager v1.1.0"), std::string::npos);
    EXPECT_NE(out.find("  >> Data folder:           " + data.string()), std::string::npos);
    // The default config has lan off, so no network address may be printed.
    EXPECT_EQ(out.find("On your network"), std::string::npos);
    EXPECT_NE(out.find("  ███"), std::string::npos);

    // The config file holds the defaults, not the -port override.
    EXPECT_EQ(readFile(data / "config.json"), "{\n  \"port\": 7777,\n  \"lan\": false,\n  \"open_browser\": true\n}");
    {
      // Opened read-only beside the running server; the inner scope closes it before the server is
      // told to stop.
      sql::Database db((data / "zarvo.db").string(), sql::Database::kReadOnly);
      // SQLite creates sqlite_sequence itself for AUTOINCREMENT, and names its automatic indexes
      // with a sqlite_ prefix, so both counts leave those out. A table or index added to the
      // schema must be added to these numbers too.
      EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence'"), 23);
      EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), 30);
      EXPECT_EQ(db.queryInt("PRAGMA user_version"), kSchemaVersion);
    }
    kill(p.pid, SIGTERM);
    // Exit code 0 shows that the program handled the signal: dying from SIGTERM would give -2.
    EXPECT_EQ(p.wait(), 0);
    EXPECT_NE(p.stdoutText().find("ZARVO stopped. Bye!"), std::string::npos);
  }
  // The config file is never rewritten once it exists.
  std::ofstream(data / "config.json") << R"({"port": 70000, "open_browser": false, "lan": "yes"})";
  {
    // The config now has a port above 65535 and text where lan is a boolean. The start must still
    // come up on the -port value and leave the file byte for byte as it was.
    Proc p(d.path, {"-data", data.string(), "-port", std::to_string(port), "-no-browser"});
    ASSERT_TRUE(p.waitFor(url(port)));
    kill(p.pid, SIGINT);
    EXPECT_EQ(p.wait(), 0);
  }
  EXPECT_EQ(readFile(data / "config.json"), R"({"port": 70000, "open_browser": false, "lan": "yes"})");
  EXPECT_TRUE(fs::exists(data / "server.log"));
}

TEST(Startup, BusyPortMovesToTheNext) {
  TempDir d;
  int port = freePort();
  Busy busy(port);
  // Two ports in a row are taken, so the program has to step twice: asked for 40000, with 40000
  // and 40001 busy, it must show 40002.
  Busy busy2(port + 1);
  Proc p(d.path, {"-data", (d.path / "data").string(), "-port", std::to_string(port), "-no-browser"});
  ASSERT_TRUE(p.waitFor("Open in your browser:  " + url(port + 2))) << p.stdoutText() << p.stderrText();
  kill(p.pid, SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(Startup, SecondStartFindsTheFirstAndTheClientStopsIt) {
  TempDir d;
  int port = freePort();
  Proc first(d.path, {"-data", (d.path / "a").string(), "-port", std::to_string(port), "-no-browser"});
  ASSERT_TRUE(first.waitFor(url(port)));
  // Same port but another data folder, so the first program can only be found through its port,
  // not through the folder's lock.
  Proc second(d.path, {"-data", (d.path / "b").string(), "-port", std::to_string(port), "-no-browser"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_NE(second.stdoutText().find("ZARVO is already running. Opening the browser..."), std::string::npos);
  EXPECT_FALSE(fs::exists(d.path / "b" / "zarvo.db"));
  // The client's stop request: the reply comes first, then the orderly stop.
  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Post("/api/system/shutdown", "", "application/json");
  // The result is empty when no reply came at all, so this must hold before res is dereferenced.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"ok\":true}\n");
  // No signal is sent in this test; the exit comes from the request alone.
  EXPECT_EQ(first.wait(), 0);
  EXPECT_NE(first.stdoutText().find("ZARVO stopped. Bye!"), std::string::npos);
}

// -check runs instead of the server: read-only beside a running program,
// while -repair waits for the program to stop (it holds the folder's lock).
TEST(Startup, CheckRunsBesideTheServerAndRepairWaitsForIt) {
  TempDir d;
  int port = freePort();
  const std::string data = (d.path / "a").string();
  Proc server(d.path, {"-data", data, "-port", std::to_string(port), "-no-browser"});
  ASSERT_TRUE(server.waitFor(url(port)));
  Proc check(d.path, {"-check", "-data", data});
  EXPECT_EQ(check.wait(), 0) << check.stdoutText();
  EXPECT_NE(check.stdoutText().find("Every figure agrees with its source"), std::string::npos);
  Proc repair(d.path, {"-check", "-repair", "-data", data});
  EXPECT_EQ(repair.wait(), 2) << repair.stdoutText();
  EXPECT_NE(repair.stdoutText().find("stop it and try again"), std::string::npos);
  auto repairBackups = [&] {
    int n = 0;
    std::error_code ec;
    // With an error code passed in, a missing backups folder gives an empty loop and a count of 0
    // instead of an exception.
    for (const auto& e : fs::directory_iterator(fs::path(data) / "backups", ec)) {
      n += e.path().filename().string().find("-repair") != std::string::npos;
    }
    return n;
  };
  // The refused repair must stop before it takes its backup.
  EXPECT_EQ(repairBackups(), 0);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  Proc again(d.path, {"-check", "-repair", "-data", data});
  EXPECT_EQ(again.wait(), 0) << again.stdoutText();
  EXPECT_NE(again.stdoutText().find("No figure needed a change"), std::string::npos) << again.stdoutText();
  // The repair that ran changed no figure, yet it still left one backup.
  EXPECT_EQ(repairBackups(), 1);
}

// The data folder is locked for the life of the process: a second start on
// it stops even when the first does not answer (a busy PC at boot), and
// names the first one's page.
TEST(Startup, SecondStartOnTheSameFolderStopsEvenWhenTheFirstIsSilent) {
  TempDir d;
  int port = freePort();
  const std::string data = (d.path / "data").string();
  Proc first(d.path, {"-data", data, "-port", std::to_string(port), "-no-browser"});
  ASSERT_TRUE(first.waitFor(url(port)));
  EXPECT_EQ(readFile(d.path / "data" / "zarvo.lock"), std::to_string(port) + "\n");
  // A halted process keeps its open files and sockets, so the folder stays locked while requests
  // go unanswered.
  kill(first.pid, SIGSTOP);  // answers nothing now
  // A different port leaves the shared folder as the only reason for the second start to stop.
  int other = freePort();
  Proc second(d.path, {"-data", data, "-port", std::to_string(other), "-no-browser"});
  int code = second.wait();
  // Resumed before the checks, because a SIGTERM sent to a halted process stays pending until it
  // continues.
  kill(first.pid, SIGCONT);
  EXPECT_EQ(code, 0);
  EXPECT_NE(second.stdoutText().find("ZARVO is already running with this data folder."), std::string::npos)
      << second.stdoutText();
  EXPECT_EQ(second.stdoutText().find("Open in your browser"), std::string::npos);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  // Once it has stopped, the folder is free again.
  Proc third(d.path, {"-data", data, "-port", std::to_string(port), "-no-browser"});
  ASSERT_TRUE(third.waitFor(url(port))) << third.stdoutText();
  kill(third.pid, SIGTERM);
  EXPECT_EQ(third.wait(), 0);
}

// The start-up backup: taken once a day, while the server already answers.
TEST(Startup, AutomaticBackupOnceADay) {
  TempDir d;
  fs::path data = d.path / "data";
  auto autos = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "backups", ec)) {
      n += e.path().filename().string().find("-auto.db") != std::string::npos;
    }
    return n;
  };
  // Both runs use one data folder: the first makes the backup, the second must find it and add
  // none, so the count is 1 each time.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    int port = freePort();
    Proc p(d.path, {"-data", data.string(), "-port", std::to_string(port), "-no-browser"});
    ASSERT_TRUE(p.waitFor(url(port))) << p.stdoutText() << p.stderrText();
    httplib::Client cli("127.0.0.1", port);
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      auto r = cli.Get("/api/ping");
      up = r && r->status == 200;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up);
    // The backup may land after the server first answers, so it is given up to 500 looks of 20 ms,
    // 10 seconds. In the second run the file is already there and the loop ends at once.
    for (int i = 0; i < 500 && autos() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(autos(), 1);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
}

TEST(Startup, CommandLineErrors) {
  TempDir d;
  Proc bad(d.path, {"-bogus"});
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(bad.stderrText().find("flag provided but not defined: -bogus"), std::string::npos);
  // An unknown flag also prints the usage text, to stderr like the error itself; -h below prints
  // it too but exits with 0.
  EXPECT_NE(bad.stderrText().find("port (default from config.json, 7777)"), std::string::npos);

  Proc help(d.path, {"-h"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.stderrText().find("-no-browser"), std::string::npos);
}

TEST(Startup, FatalWithoutTerminalExitsAtOnce) {
  TempDir d;
  fs::path data = d.path / "data";
  // This makes only the database fail to open; the data folder itself stays usable, so server.log
  // can still record the error.
  fs::create_directories(data / "zarvo.db");  // a folder where the file should be
  Proc p(d.path, {"-data", data.string(), "-port", std::to_string(freePort()), "-no-browser"});
  // The prompt to press Enter is printed, but stdin is at end of file, so the program must exit
  // with 1 and not run into the timeout.
  EXPECT_EQ(p.wait(), 1);
  std::string out = p.stdoutText();
  EXPECT_NE(out.find("\n  ERROR: cannot open database: "), std::string::npos) << out;
  EXPECT_NE(out.find("  Press Enter to exit..."), std::string::npos);
  EXPECT_NE(readFile(data / "server.log").find("FATAL: cannot open database: "), std::string::npos);
}

// The clock route of a test bench exists only with -test-clock, and moves
// the instant every request sees.
TEST(Startup, TestClockOnlyWhenAskedFor) {
  TempDir d;
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    int port = freePort();
    std::vector<std::string> args{"-data", (d.path / "data").string(), "-port", std::to_string(port), "-no-browser"};
    if (on) args.push_back("-test-clock");
    Proc p(d.path, args);
    ASSERT_TRUE(p.waitFor(url(port))) << p.stdoutText() << p.stderrText();
    httplib::Client cli("127.0.0.1", port);
    auto set = cli.Post("/api/test/clock", R"({"offset_ms": 300000})", "application/json");
    ASSERT_TRUE(set);
    auto boot = cli.Get("/api/bootstrap");
    ASSERT_TRUE(boot);
    // Server time minus local time in milliseconds. A reply made 20 ms ago with the offset set
    // gives 300000 - 20 = 299980, well inside the 5000 allowed for a slow machine.
    int64_t ahead = Json::parse(boot->body)["server_time"].get<int64_t>() -
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    if (on) {
      EXPECT_EQ(set->status, 200);
      EXPECT_EQ(set->body, "{\"offset_ms\":300000}\n");
      EXPECT_NEAR(ahead, 300000, 5000);
    } else {
      EXPECT_EQ(set->status, 404);
      // Without the flag the route is missing, and the refused request must leave the clock
      // unmoved.
      EXPECT_NEAR(ahead, 0, 5000);
    }
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
}

}  // namespace
