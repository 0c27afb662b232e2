// Files the program writes for a while and removes again: an export being
// written, a backup before it gets its name, a restore's candidate.
//
//   TempFile t(dataDir, "export-");   // <dir>/export-<random>.tmp, created empty
//   ... write t.path ...
//   send(t.release());                 // kept; otherwise removed with t
#pragma once

#include <string>
#include <vector>

class TempFile {
 public:
  // Creates a new empty file "<prefix><random>.tmp" in dir; throws when that
  // fails.
  TempFile(const std::string& dir, const std::string& prefix);
  // Removes the file and SQLite's companions of it, unless released.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The path, now the caller's to remove.
  std::string release();

  std::string path;

 private:
  bool kept_ = false;
};

// Removes from dir the files "<prefix>….tmp" (and their companions) that a
// process ended by a crash or a power cut left behind; returns their names.
std::vector<std::string> removeTempLeftovers(const std::string& dir, const std::string& prefix);
