// The client files: the built-in copy compiled into the program, or a folder
// on disk (development). Every path outside /api/ is answered from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Req;
struct Reply;

// One file of the built-in set (generated at build time from webdist/).
struct WebFile {
  const char* path;  // relative, e.g. "assets/index-abc.js"
  const unsigned char* data;
  unsigned long size;
};
extern const WebFile kWebFiles[];
extern const unsigned long kWebFileCount;

class StaticFiles {
 public:
  // dir empty: the built-in set; otherwise that folder.
  explicit StaticFiles(std::string dir);
  void serve(const Req& r, Reply& w) const;

 private:
  struct Entry {
    bool isDir = false;
    std::string data;
    std::string etag;
    std::string lastModified;  // HTTP date, disk files only
  };
  // Looks a cleaned relative name up; false when nothing of that name exists.
  bool lookup(const std::string& name, Entry& out, bool wantData) const;
  std::vector<std::string> listDir(const std::string& name) const;

  std::string dir_;
  struct Builtin {
    std::string_view data;
    std::string etag;
  };
  std::vector<std::pair<std::string, Builtin>> builtin_;  // sorted by path
};

// The path cleaning of URL paths: "." and ".." resolved, repeated slashes
// collapsed, trailing slash dropped, always rooted ("/" at least).
std::string cleanPath(const std::string& p);
