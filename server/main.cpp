// Start-up and shutdown of the server process.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app.h"
#include "backup.h"
#include "check.h"
#include "ctx.h"
#include "events.h"
#include "platform.h"
#include "process_log.h"
#include "qr.h"
#include "router.h"
#include "routes.h"
#include "system.h"
#include "text.h"
#include "transport.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string data;
  int64_t port = 0;
  bool noBrowser = false;
  bool lan = false;
  std::string web;
  // Test benches only: the clock runs at an offset that POST /api/test/clock
  // sets. Not in the usage text; never given by a café's start-up.
  bool testClock = false;
  // zarvo -check [-repair]: report (and recompute) the data's derived
  // figures, then exit instead of serving.
  bool check = false;
  bool repair = false;
};

const char* kUsage =
    "Usage of zarvo:\n"
    "  -check\n"
    "    \tcheck the database for figures that disagree with their sources, then exit\n"
    "  -data string\n"
    "    \tdata directory (default: ./data next to the exe)\n"
    "  -lan\n"
    "    \tlisten on all network interfaces\n"
    "  -no-browser\n"
    "    \tdo not open the browser\n"
    "  -port int\n"
    "    \tport (default from config.json, 7777)\n"
    "  -repair\n"
    "    \twith -check: back up, then recompute every derived figure from its source\n"
    "  -web string\n"
    "    \tserve frontend from this folder instead of the embedded one (development)\n";

[[noreturn]] void usageExit(const std::string& err) {
  if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
  std::fputs(kUsage, stderr);
  std::exit(err.empty() ? 0 : 2);
}

// Options take one or two leading dashes, and "-name value" or "-name=value";
// switches may be given as "-lan" or "-lan=true".
Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") usageExit("");
    auto takeValue = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= argc) usageExit("flag needs an argument: -" + name);
      return argv[++i];
    };
    auto takeBool = [&]() -> bool {
      if (!value) return true;
      if (*value == "true" || *value == "1" || *value == "t" || *value == "TRUE" || *value == "True") return true;
      if (*value == "false" || *value == "0" || *value == "f" || *value == "FALSE" || *value == "False") return false;
      usageExit("invalid boolean value \"" + *value + "\" for -" + name);
    };
    if (name == "data") o.data = takeValue();
    else if (name == "web") o.web = takeValue();
    else if (name == "port") {
      std::string v = takeValue();
      auto p = parseInt64(v);
      if (!p) usageExit("invalid value \"" + v + "\" for flag -port: parse error");
      o.port = *p;
    } else if (name == "no-browser") o.noBrowser = takeBool();
    else if (name == "lan") o.lan = takeBool();
    else if (name == "test-clock") o.testClock = takeBool();
    else if (name == "check") o.check = takeBool();
    else if (name == "repair") o.repair = takeBool();
    else usageExit("flag provided but not defined: -" + name);
  }
  return o;
}

[[noreturn]] void fatal(const std::string& msg) {
  logLine("FATAL: " + msg);
  std::printf("\n  ERROR: %s\n  Press Enter to exit...\n", msg.c_str());
  std::fflush(stdout);
  // Only a person at a terminal can press Enter; a service must not hang.
  if (stdinIsTerminal()) {
    std::string line;
    std::getline(std::cin, line);
  }
  std::exit(1);
}

std::string exeDir() {
  std::string p = exePath();
  if (p.empty()) return ".";
  return fs::path(p).parent_path().string();
}

bool writable(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && !fs::is_directory(dir)) return false;
  fs::permissions(dir, fs::perms(0755), fs::perm_options::replace, ec);
  fs::path probe = fs::path(dir) / ".write-test";
  std::ofstream f(probe, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f << "ok";
  f.close();
  bool ok = !f.fail();
  fs::permissions(probe, fs::perms(0644), fs::perm_options::replace, ec);
  fs::remove(probe, ec);
  return ok;
}

std::string resolveDataDir(const std::string& opt) {
  if (!opt.empty()) return opt;
  std::string beside = (fs::path(exeDir()) / "data").string();
  if (writable(beside)) return beside;
  std::string cfg = userConfigDir();
  if (!cfg.empty()) {
    std::string mine = (fs::path(cfg) / "Zarvo").string();
    if (writable(mine)) return mine;
  }
  return "data";
}

Config loadConfig(const std::string& dataDir) {
  Config c;
  fs::path p = fs::path(dataDir) / "config.json";
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    Json j{{"port", c.Port}, {"lan", c.LAN}, {"open_browser", c.OpenBrowser}};
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (out) out << j.dump(2);
    std::error_code ec;
    fs::permissions(p, fs::perms(0644), fs::perm_options::replace, ec);
    return c;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = parseJsonLenient(ss.str());
  JsonIn r(j, /*strict=*/false);
  int64_t port = c.Port;
  r.get("port", port);
  r.get("lan", c.LAN);
  r.get("open_browser", c.OpenBrowser);
  c.Port = (port >= 1 && port <= 65535) ? static_cast<int>(port) : 7777;
  return c;
}

// The data folder's lock, held by the running process, holding its port.
const char* const kLockFile = "zarvo.lock";

// The port the running process wrote into the lock file; 0 when it has not
// yet (it is still starting).
int runningPort(const std::string& lockPath) {
  std::ifstream in(lockPath, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  auto p = parseInt64(trimSpace(line));
  return p && *p >= 1 && *p <= 65535 ? static_cast<int>(*p) : 0;
}

bool isOurServer(int port) {
  auto body = httpGetLocal(port, "/api/ping", 1500);
  if (!body) return false;
  Json j = parseJsonLenient(*body);
  return j.is_object() && j.contains("app") && j["app"].is_string() && j["app"] == kAppID;
}

void banner(const std::string& local, const std::string& dataDir, const std::vector<std::string>& lan) {
  std::string out = "\n";
  out +=
      "  ███████╗ █████╗ ██████╗ ██╗   ██╗ ██████╗ \n"
      "  ╚══███╔╝██╔══██╗██╔══██╗██║   ██║██╔═══██╗\n"
      "    ███╔╝ ███████║██████╔╝██║   ██║██║   ██║\n"
      "   ███╔╝  ██╔══██║██╔══██╗╚██╗ ██╔╝██║   ██║\n"
      "  ███████╗██║  ██║██║  ██║ ╚████╔╝ ╚██████╔╝\n"
      "  ╚══════╝╚═╝  ╚═╝╚═╝  ╚═╝  ╚═══╝   ╚═════╝ \n";
  out += fmt::format("\n  Game Net Manager v{}\n\n", kVersion);
  out += fmt::format("  >> Open in your browser:  {}\n", local);
  for (const auto& u : lan) out += fmt::format("  >> On your network:       {}\n", u);
  out += fmt::format("  >> Data folder:           {}\n\n", dataDir);
  // A phone's camera opens the client from these; phones sign in with a PIN.
  for (const auto& u : lan) {
    out += fmt::format("  Scan with a phone on the café Wi-Fi: {}\n", u);
    std::istringstream code(qrToTerminal(encodeQr(u)));
    for (std::string line; std::getline(code, line);) out += "  " + line + "\n";
    out += "\n";
  }
  out += "  Keep this window open (you can minimize it). Close it to stop the program.\n\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

// The route table, with the clock route of a test bench when asked for:
// POST /api/test/clock {"offset_ms": n} puts the server's clock n ms ahead of
// the system clock (behind when negative) and answers the offset in force.
Router routeTable(App& app, bool testClock) {
  Router table = apiRoutes();
  if (!testClock) return table;
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  app.clock = [offset] { return Clock::now() + std::chrono::milliseconds(offset->load()); };
  table.add("POST", "/api/test/clock", Access::Public, [offset](Ctx& c) {
    // The clock every lock-out reads: only the machine itself may move it.
    if (!c.app.isLocal(c.req.remoteAddr)) throw forbidden("دسترسی از این آدرس مجاز نیست");
    int64_t ms = 0;
    readJSON(c.req, [&](JsonIn& in) { in.get("offset_ms", ms); });
    offset->store(ms);
    return H({{"offset_ms", ms}});
  });
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and
  // only the watcher receives the stop signals.
  blockStopSignals();
  loadTimeZone();
  Options opt = parseArgs(argc, argv);
  setConsoleTitle("ZARVO - Game Net Manager");

  std::string dataDir = resolveDataDir(opt.data);
  if (opt.check || opt.repair) return runCheck(dataDir, opt.repair, stdout);
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  // One process per data folder, for as long as it runs: a second start,
  // however slowly the first answers, never opens the same database.
  const std::string lockPath = (fs::path(dataDir) / kLockFile).string();
  if (!lockForProcess(lockPath)) {
    int port = runningPort(lockPath);
    if (port == 0) port = opt.port > 0 ? static_cast<int>(opt.port) : loadConfig(dataDir).Port;
    std::printf("ZARVO is already running with this data folder. Opening the browser...\n");
    std::fflush(stdout);
    if (!opt.noBrowser) openBrowser(fmt::format("http://127.0.0.1:{}/", port));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 0;
  }
  logToFile((fs::path(dataDir) / "server.log").string());

  Config conf = loadConfig(dataDir);
  Config eff = conf;
  if (opt.port > 0) eff.Port = static_cast<int>(opt.port);
  eff.LAN = opt.lan || conf.LAN;
  eff.OpenBrowser = conf.OpenBrowser && !opt.noBrowser;

  if (isOurServer(eff.Port)) {
    std::printf("ZARVO is already running. Opening the browser...\n");
    std::fflush(stdout);
    openBrowser(fmt::format("http://127.0.0.1:{}/", eff.Port));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 0;
  }

  auto app = newApp(dataDir, eff);
  try {
    startDatabase(*app);
  } catch (const std::exception& e) {
    fatal(std::string("cannot open database: ") + e.what());
  }
  app->webDir = opt.web;

  HttpServer server(routesWith(*app, routeTable(*app, opt.testClock)));
  std::string host = eff.LAN ? "0.0.0.0" : "127.0.0.1";
  std::string lastErr;
  for (int i = 0; i < 20; ++i) {
    int port = eff.Port + i;
    if (port > 65535) {
      lastErr = fmt::format("listen tcp {}:{}: invalid port", host, port);
      break;
    }
    lastErr = server.bind(host, port);
    if (lastErr.empty()) {
      app->port = port;
      break;
    }
  }
  if (!lastErr.empty()) fatal("no free port found: " + lastErr);
  {
    // For a second start on this folder: where to find this one.
    std::ofstream port(lockPath, std::ios::binary | std::ios::trunc);
    port << app->port << "\n";
  }

  // A stop asked for by signal or by the client: the server stops accepting,
  // and the main flow below waits at most 3 s for requests still running.
  std::atomic<int64_t> stopAt{0};
  auto requestStop = [&] {
    int64_t zero = 0;
    stopAt.compare_exchange_strong(zero, toMs(Clock::now()));
    stopEventStreams(*app);  // they would hold their connections to the end
    server.stop();
  };
  app->shutdown = [&] {
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      requestStop();
    }).detach();
  };

  std::string local = fmt::format("http://127.0.0.1:{}/", app->port);
  banner(local, dataDir, app->lanURLs());

  removeRestoreLeftovers(*app);

  if (eff.OpenBrowser) {
    std::thread([local] {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      openBrowser(local);
    }).detach();
  }
  watchStopSignals(requestStop);

  std::promise<std::string> served;
  auto servedF = served.get_future();
  std::thread([&] { served.set_value(server.serve()); }).detach();
  // The start-up backup of a large file takes seconds: the server answers
  // meanwhile (the socket listens since bind).
  std::thread([&app = *app] { autoBackupOnStart(app); }).detach();
  bool finished = false;
  for (;;) {
    if (servedF.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      finished = true;
      break;
    }
    int64_t at = stopAt.load();
    if (at != 0 && toMs(Clock::now()) - at > 3000) break;  // grace period over
  }
  if (finished) {
    std::string err = servedF.get();
    if (!err.empty()) logLine("server error: " + err);
  }

  {
    // Whatever still holds the database (the start-up backup, a request
    // past the grace period) is given a moment; a backup cut short is
    // removed at the next start.
    std::unique_lock last(app->mu, std::defer_lock);
    if (!last.try_lock_for(std::chrono::seconds(1))) logLine("stopping while the database is still in use");
    app->close();
  }
  std::printf("ZARVO stopped. Bye!\n");
  std::fflush(stdout);
  // Requests past the grace period may still hold the server's threads;
  // end the process without waiting for them.
  std::fflush(nullptr);
  std::_Exit(0);
}
