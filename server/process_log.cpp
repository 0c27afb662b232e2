/*
 * Writes time-stamped lines to the console and, once a file is open, to that file too; one mutex
 * guards the file pointer and keeps threads from mixing their lines.
 */
#include "process_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform.h"

namespace {
std::mutex logMu;
FILE* logFile = nullptr;
}  // namespace

bool logToFile(const std::string& path) {
  // Opened before the old file is closed, so a failed open leaves logging as it was.
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return false;
  std::lock_guard lk(logMu);
  if (logFile) std::fclose(logFile);
  logFile = f;
  return true;
}


void logLine(const std::string& msg) {
  time_t t = time(nullptr);
  struct tm tm = localTm(t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + msg + "\n";
  std::lock_guard lk(logMu);
  if (logFile) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fflush(logFile);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}
