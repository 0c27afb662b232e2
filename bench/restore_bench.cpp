// Restoring the five-year database (bench_db.h) over HTTP, by name and by
// upload, into a server of its own. Each restore does all of its work: the
// copy (or the upload) into the candidate file and its fsync, the check
// (quick_check), the pre-restore backup of the live database (VACUUM INTO
// and fsync), the swap and the reopening. From the second iteration on the
// live database is the five-year one, so its pre-restore backup is as large
// as the restored file: the figure of a café restoring over its own data.

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup.h"
#include "bench_db.h"
#include "db.h"
#include "fixture.h"

namespace fs = std::filesystem;

namespace {

const char* kName = "five-years.db";

// One consistent copy of the five-year database, made once (the shared file
// may be open in another benchmark with pages still in its log).
const fs::path& fiveYearCopy() {
  static TempDir dir;
  static fs::path copy = [] {
    fs::path out = dir.path / kName;
    sql::Database db((benchDatabaseDir() / "zarvo.db").string(), sql::Database::kReadOnly);
    db.exec("PRAGMA busy_timeout = 8000");
    sql::Statement st(db, "VACUUM INTO ?");
    st.bind(1, out.string());
    st.run();
    return out;
  }();
  return copy;
}

struct RestoreServer {
  TestServer server;
  std::atomic<int64_t> nameSecs{1742551200};
  uint64_t bytes = 0;

  RestoreServer() {
    // Every backup name gets its own second, however fast the iterations.
    backupHooks().nameClock = [this] { return Clock::time_point(std::chrono::seconds(nameSecs++)); };
    const fs::path& src = fiveYearCopy();
    fs::path dir = server.dir() / "backups";
    fs::create_directories(dir);
    fs::copy_file(src, dir / kName, fs::copy_options::overwrite_existing);
    bytes = fs::file_size(dir / kName);
  }
  ~RestoreServer() { backupHooks() = BackupHooks{}; }

  // The pre-restore backups pile up (they are never pruned): removed
  // between iterations, outside the timing.
  void dropPreRestore() {
    for (const auto& e : fs::directory_iterator(server.dir() / "backups")) {
      if (e.path().filename().string().find("pre-restore") != std::string::npos) fs::remove(e.path());
    }
  }
};

void BM_RestoreByName(benchmark::State& state) {
  RestoreServer rs;
  httplib::Client cli("127.0.0.1", rs.server.port());
  cli.set_read_timeout(600, 0);
  std::string body = Json{{"name", kName}}.dump();
  for (auto _ : state) {
    auto r = cli.Post("/api/backups/restore", body, "application/json");
    if (!r || r->status != 200) {
      state.SkipWithError(r ? r->body.c_str() : "restore failed");
      break;
    }
    state.PauseTiming();
    rs.dropPreRestore();
    state.ResumeTiming();
  }
  state.counters["db_MB"] = static_cast<double>(rs.bytes) / 1e6;
}
BENCHMARK(BM_RestoreByName)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file streamed from disk as a browser sends a form: one part, with its
// length declared.
void BM_RestoreByUpload(benchmark::State& state) {
  RestoreServer rs;
  fs::path file = rs.server.dir() / "backups" / kName;
  const std::string head = "--zarvo-bench\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           std::string(kName) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--zarvo-bench--\r\n";
  const size_t total = head.size() + rs.bytes + tail.size();
  httplib::Client cli("127.0.0.1", rs.server.port());
  cli.set_read_timeout(600, 0);
  cli.set_write_timeout(600, 0);
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buf(1 << 20);
    auto r = cli.Post(
        "/api/backups/restore", total,
        [&](size_t offset, size_t length, httplib::DataSink& sink) {
          if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
          if (offset >= head.size() + rs.bytes) {
            size_t t = offset - head.size() - rs.bytes;
            return sink.write(tail.data() + t, tail.size() - t);
          }
          size_t n = std::min<size_t>(buf.size(), head.size() + rs.bytes - offset);
          in.read(buf.data(), static_cast<std::streamsize>(n));
          return in.gcount() > 0 && sink.write(buf.data(), static_cast<size_t>(in.gcount()));
        },
        "multipart/form-data; boundary=zarvo-bench");
    if (!r || r->status != 200) {
      state.SkipWithError(r ? r->body.c_str() : "restore failed");
      break;
    }
    state.PauseTiming();
    rs.dropPreRestore();
    state.ResumeTiming();
  }
  state.counters["db_MB"] = static_cast<double>(rs.bytes) / 1e6;
}
BENCHMARK(BM_RestoreByUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check alone, on the same file.
void BM_ValidateFiveYears(benchmark::State& state) {
  std::string path = fiveYearCopy().string();
  for (auto _ : state) validateBackupFile(path);
}
BENCHMARK(BM_ValidateFiveYears)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchMain(argc, argv); }
