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

// Sends the file at path as the reply: 200 with Last-Modified, ETag and
// Accept-Ranges, 304 for a matching If-None-Match / If-Modified-Since, 206
// for one satisfiable "bytes=" range (with If-Range), 416 for a range
// outside the file; several ranges or other units get the whole file. The
// file is opened here and streamed from the open handle. Throws when it
// cannot be opened or read.
void sendFile(const Req& r, Reply& w, const std::string& path, const std::string& contentType);

// The path cleaning of URL paths: "." and ".." resolved, repeated slashes
// collapsed, trailing slash dropped, always rooted ("/" at least).
std::string cleanPath(const std::string& p);
