/*
 * Creates uniquely named temporary files and deletes them, with the side files SQLite keeps next
 * to a database, unless release() hands them to the caller. A sweep by prefix clears what an
 * earlier process left.
 */
#include "tempfile.h"

#include <filesystem>

#include "auth.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

void removeWithCompanions(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  for (const char* c : {"-wal", "-shm", "-journal"}) fs::remove(path + c, ec);
}

}  // namespace

TempFile::TempFile(const std::string& dir, const std::string& prefix) {
  for (int i = 0;; ++i) {
    path = (fs::path(dir) / (prefix + newToken().substr(0, 16) + ".tmp")).string();
    try {
      OutFile f(path, OutFile::CreateNew);
      f.close();
      return;
    } catch (const std::exception&) {
      // A taken name is retried with a new random part. The fourth failure in a row (i = 3) is
      // rethrown, so a folder that cannot be written to does not loop forever.
      if (i >= 3) throw;
    }
  }
}

TempFile::~TempFile() {
  if (!kept_) removeWithCompanions(path);
}

std::string TempFile::release() {
  kept_ = true;
  return path;
}

std::vector<std::string> removeTempLeftovers(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) != 0) continue;
    size_t tmp = n.find(".tmp", prefix.size());
    if (tmp == std::string::npos) continue;
    // The file itself, or a companion of one ("….tmp-journal").
    std::string rest = n.substr(tmp + 4);
    if (!rest.empty() && rest != "-wal" && rest != "-shm" && rest != "-journal") continue;
    std::error_code re;
    fs::remove(e.path(), re);
    // Companions are removed too, but not reported.
    if (!re && rest.empty()) names.push_back(n);
  }
  return names;
}
