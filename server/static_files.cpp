/*
 * Answers requests for the client files, from the built-in table or a folder on disk, and sends a
 * single disk file for callers that name one. serve cleans the request path, looks the name up
 * without its content to tell the index page, a folder and a plain file apart, and only then loads
 * the bytes and applies the conditional and range headers. sendFile follows nearly the same header
 * rules but hands over an open file instead of bytes in memory. The built-in list is filled and
 * sorted once in the constructor; the lookups and listings depend on that order.
 */
#include "static_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "replies.h"
#include "platform.h"
#include "text.h"

namespace fs = std::filesystem;

static const char kNotBuilt[] = "<h1 style=\"font-family:sans-serif\">Frontend not built. Run build.sh</h1>";

// Splits at slashes and keeps a stack of segments, so ".." removes the one before it and is
// ignored at the root: "/a/../b//c/" becomes "/b/c", and "/../x" becomes "/x".
std::string cleanPath(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& s : parts) out += "/" + s;
  return out.empty() ? "/" : out;
}

// The tag is a hash of the content alone, so an unchanged built-in file keeps its tag across
// restarts. The quotes are part of the value, as HTTP entity tags require.
static std::string fnvTag(std::string_view data) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

// "GMT" is literal text in the format, so the broken-down time must be UTC. Clients send this text
// back, and it is compared as a string, not parsed.
static std::string httpDate(time_t t) {
  struct tm tm = utcTm(t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

StaticFiles::StaticFiles(std::string dir) : dir_(std::move(dir)) {
  // With a folder given, builtin_ stays empty and each lookup goes to the disk.
  if (!dir_.empty()) return;
  for (unsigned long i = 0; i < kWebFileCount; ++i) {
    // Only a view of the bytes is kept; the data stays in the kWebFiles table.
    std::string_view d(reinterpret_cast<const char*>(kWebFiles[i].data), kWebFiles[i].size);
    builtin_.push_back({kWebFiles[i].path, Builtin{d, fnvTag(d)}});
  }
  // lookup searches this list by bisection, and listDir expects the files of one folder to be
  // neighbours; both fail on an unsorted list.
  std::sort(builtin_.begin(), builtin_.end(), [](auto& a, auto& b) { return a.first < b.first; });
}

// A name that another system could read as a different path: a backslash
// is a separator on Windows ("..\\zarvo.db"), a colon names a drive or a
// stream ("C:", "x:stream").
static bool foreignName(const std::string& name) { return name.find_first_of("\\:") != std::string::npos; }

// The file for name inside root, or nullopt when it would lie outside it
// (through a link, or a separator this system reads differently).
static std::optional<fs::path> insideFolder(const std::string& root, const std::string& name) {
  std::error_code ec;
  // Links are resolved in both the root and the target, so the comparison below is between real
  // locations and not between spellings. The target need not exist: weakly_canonical keeps a
  // missing tail as written.
  fs::path base = fs::weakly_canonical(fs::absolute(root), ec);
  if (ec) return std::nullopt;
  fs::path p = fs::weakly_canonical(base / fs::path(name), ec);
  if (ec) return std::nullopt;
  fs::path rel = p.lexically_relative(base);
  // With base /srv/web, a target /srv/other gives "../other" and is refused, while a file named
  // "..x" passes, because whole path components are compared. An empty result means the two paths
  // have no common root.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  return p;
}

// Fills out with the kind of entry and, for a file, its validators; the content is loaded only
// when wantData is set. The built-in branch leaves lastModified empty, which serve takes as having
// no date to send.
bool StaticFiles::lookup(const std::string& name, Entry& out, bool wantData) const {
  if (foreignName(name)) return false;
  if (dir_.empty()) {
    auto it = std::lower_bound(builtin_.begin(), builtin_.end(), name,
                               [](const auto& e, const std::string& n) { return e.first < n; });
    if (it != builtin_.end() && it->first == name) {
      out.isDir = false;
      if (wantData) out.data = std::string(it->second.data);
      out.etag = it->second.etag;
      return true;
    }
    // A folder exists when some file lies under it.
    std::string prefix = name + "/";
    // Paths with a common prefix are neighbours in the sorted list, so checking the first path not
    // below "name/" is enough: for "assets" the search lands on the first path under "assets/", if
    // there is one.
    it = std::lower_bound(builtin_.begin(), builtin_.end(), prefix,
                          [](const auto& e, const std::string& n) { return e.first < n; });
    if (it != builtin_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
      out.isDir = true;
      return true;
    }
    return false;
  }
  auto inside = insideFolder(dir_, name);
  if (!inside) return false;
  const fs::path& p = *inside;
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (ec || !fs::exists(status)) return false;
  out.isDir = fs::is_directory(status);
  if (out.isDir) return true;
  auto size = fs::file_size(p, ec);
  auto mtime = fs::last_write_time(p, ec);
  if (ec) return false;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is used as a time_t.
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(mtime));
  out.lastModified = httpDate(secs);
  char tag[64];
  // The disk tag comes from the modification time and size in hex, without reading the content:
  // second 256 and size 16 give "100-10".
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(secs),
                static_cast<unsigned long long>(size));
  out.etag = tag;
  if (wantData) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    out.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return true;
}

// Lists the direct children of a folder, subfolders with a trailing slash, which makes the names
// usable as relative links in serve.
std::vector<std::string> StaticFiles::listDir(const std::string& name) const {
  std::vector<std::string> out;
  if (dir_.empty()) {
    std::string prefix = name.empty() ? "" : name + "/";
    for (const auto& [path, _] : builtin_) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = path.substr(prefix.size());
      size_t slash = rest.find('/');
      std::string entry = slash == std::string::npos ? rest : rest.substr(0, slash + 1);
      // A subfolder turns up once per file below it, but always in a row because of the sort
      // order, so comparing with the last entry is enough: "img/x.png" and "img/y.png" give one
      // "img/".
      if (out.empty() || out.back() != entry) out.push_back(entry);
    }
    return out;
  }
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so the listing is empty instead
  // of throwing.
  for (const auto& e : fs::directory_iterator(fs::path(dir_) / name, ec)) {
    out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  }
  // Directory iteration has no defined order.
  std::sort(out.begin(), out.end());
  return out;
}

// A known extension decides the type; without one, or with an unlisted one, the first 512 bytes
// decide.
static std::string contentTypeFor(const std::string& name, std::string_view data) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},       {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},                  {".woff", "font/woff"},
      {".html", "text/html; charset=utf-8"},     {".json", "application/json"},
      {".png", "image/png"},                     {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},                  {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"}, {".map", "application/json"},
  };
  size_t dot = name.rfind('.');
  // The last dot counts only when no slash follows it: "v1.2/readme" has no extension and goes on
  // to the content check.
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    for (const auto& [e, t] : kTypes)
      if (ext == e) return t;
  }
  // Sniff: text when the first bytes hold no control characters.
  std::string_view head = data.substr(0, 512);
  if (head.find("<html") != std::string_view::npos || head.find("<!DOCTYPE") != std::string_view::npos ||
      head.find("<!doctype") != std::string_view::npos)
    return "text/html; charset=utf-8";
  // Bytes from 0x80 up pass, so UTF-8 counts as text, while a NUL byte marks the data as binary.
  // Empty data comes out as plain text.
  for (unsigned char c : head)
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

// A single "bytes=a-b" range over size bytes. Returns false for a header we
// do not honour (several ranges, other units): the whole file is sent then.
// unsatisfiable is set for a range that lies outside the file.
static bool parseRange(const std::string& h, size_t size, size_t& start, size_t& len, bool& unsatisfiable) {
  unsatisfiable = false;
  if (h.rfind("bytes=", 0) != 0) return false;
  std::string spec = h.substr(6);
  if (spec.find(',') != std::string::npos) return false;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string a = trimSpace(spec.substr(0, dash)), b = trimSpace(spec.substr(dash + 1));
  // At most 18 digits are accepted, which keeps std::stoull below its 64-bit limit, where it would
  // throw.
  auto isNum = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() < 19; };
  if (a.empty()) {  // suffix: the last b bytes
    if (!isNum(b)) return false;
    // "bytes=-500" on a 200-byte file is cut down to 200, giving start 0 and len 200.
    size_t n = std::stoull(b);
    if (n == 0 || size == 0) {
      unsatisfiable = true;
      return true;
    }
    n = std::min(n, size);
    start = size - n;
    len = n;
    return true;
  }
  if (!isNum(a) || (!b.empty() && !isNum(b))) return false;
  size_t s = std::stoull(a);
  // An empty file always ends here, since any start is at or past size 0; the size - 1 below
  // therefore cannot wrap around.
  if (s >= size) {
    unsatisfiable = true;
    return true;
  }
  // The end is inclusive and is cut to the last byte: "bytes=900-1999" of 1000 bytes gives e 999
  // and len 100. A reversed range such as "5-2" is then ignored, not reported as unsatisfiable.
  size_t e = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
  if (e < s) return false;
  start = s;
  len = e - s + 1;
  return true;
}

// The order of the branches matters: index page, then folder, then file. The index page is
// answered before any validator or range handling, so it is sent whole each time.
void StaticFiles::serve(const Req& r, Reply& w) const {
  std::string name = cleanPath(r.path).substr(1);
  if (name.empty()) name = "index.html";
  std::string reqPath = r.path;
  Entry e;
  // A name that is not found gets the index page with status 200, not a 404. This first lookup
  // skips the content, since a folder or the index page would not use it.
  if (!lookup(name, e, false)) {
    name = "index.html";
    reqPath = "/";
  }
  if (name == "index.html") {
    w.contentType = "text/html; charset=utf-8";
    Entry idx;
    if (lookup(name, idx, true) && !idx.isDir) {
      // The browser may store the page but must check with the server before reusing it, so a new
      // page and the asset names in it are picked up on the next load.
      w.setHeader("Cache-Control", "no-cache");
      w.body = std::move(idx.data);
    } else {
      w.body = kNotBuilt;
    }
    w.status = 200;
    return;
  }
  if (name.size() > 7 && name.compare(0, 7, "assets/") == 0) {
    // 31536000 seconds is 365 days, and immutable tells browsers not to revalidate in that time. A
    // changed file under assets/ therefore needs a new name to reach clients that hold the old
    // one.
    w.setHeader("Cache-Control", "public, max-age=31536000, immutable");
  }
  if (e.isDir) {
    // Folders answer as plain file servers do: add the slash, then list.
    if (reqPath.empty() || reqPath.back() != '/') {
      size_t slash = reqPath.rfind('/');
      w.status = 301;
      // The target is relative to the parent: "/a/b" redirects to "b/", which resolves to "/a/b/".
      // Without the slash, the links of the listing would resolve against "/a/".
      w.setHeader("Location", reqPath.substr(slash + 1) + "/");
      return;
    }
    std::string html = "<pre>\n";
    for (const auto& entry : listDir(name)) html += "<a href=\"" + entry + "\">" + entry + "</a>\n";
    html += "</pre>\n";
    w.status = 200;
    w.contentType = "text/html; charset=utf-8";
    w.body = html;
    return;
  }
  // This time the content is loaded. The file can have gone since the first lookup, which is when
  // the 404 is sent.
  if (!lookup(name, e, true)) {
    w.status = 404;
    w.contentType = "text/plain; charset=utf-8";
    w.body = "404 page not found\n";
    return;
  }
  // The validators are set before the 304 test so that a 304 reply carries them too.
  w.setHeader("ETag", e.etag);
  if (!e.lastModified.empty()) w.setHeader("Last-Modified", e.lastModified);
  w.setHeader("Accept-Ranges", "bytes");
  w.contentType = contentTypeFor(name, e.data);
  std::string inm = r.header("If-None-Match");
  // The substring search also finds the tag in a list or behind a "W/" prefix. The date counts
  // only when the client sent no If-None-Match, and it must match exactly: a later date gets the
  // full reply.
  if ((!inm.empty() && (inm == e.etag || inm == "*" || inm.find(e.etag) != std::string::npos)) ||
      (inm.empty() && !e.lastModified.empty() && r.header("If-Modified-Since") == e.lastModified)) {
    w.status = 304;
    w.contentType.clear();
    return;
  }
  std::string range = r.header("Range");
  size_t start = 0, len = 0;
  bool unsat = false;
  std::string ifRange = r.header("If-Range");
  // A client resuming a download names the version it holds in If-Range; when the tag differs, the
  // whole file is sent, so that parts of two versions are never joined.
  bool rangeApplies = !range.empty() && (ifRange.empty() || ifRange == e.etag);
  if (rangeApplies && parseRange(range, e.data.size(), start, len, unsat)) {
    if (unsat) {
      w.status = 416;
      w.setHeader("Content-Range", "bytes */" + std::to_string(e.data.size()));
      w.contentType = "text/plain; charset=utf-8";
      w.body = "invalid range: failed to overlap\n";
      return;
    }
    w.status = 206;
    // The last position is inclusive: start 900 and len 100 of 1000 bytes read "bytes
    // 900-999/1000".
    w.setHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + len - 1) + "/" +
                                     std::to_string(e.data.size()));
    w.body = e.data.substr(start, len);
    return;
  }
  w.status = 200;
  w.body = std::move(e.data);
}

// The open and both file queries come before the first header is set, so a failure there throws
// with w untouched; turning the exception into a reply is left to the caller.
void sendFile(const Req& r, Reply& w, const std::string& path, const std::string& contentType) {
  auto in = std::make_shared<InFile>(path);
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error("stat " + path + ": " + ec.message());
  auto mtime = fs::last_write_time(path, ec);
  if (ec) throw std::runtime_error("stat " + path + ": " + ec.message());
  time_t secs = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(mtime));
  std::string lastModified = httpDate(secs);
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(secs),
                static_cast<unsigned long long>(size));
  std::string etag = tag;
  w.setHeader("Last-Modified", lastModified);
  w.setHeader("ETag", etag);
  w.setHeader("Accept-Ranges", "bytes");
  std::string inm = r.header("If-None-Match");
  if ((!inm.empty() && (inm == etag || inm == "*" || inm.find(etag) != std::string::npos)) ||
      (inm.empty() && r.header("If-Modified-Since") == lastModified)) {
    w.status = 304;
    return;
  }
  std::string range = r.header("Range");
  std::string ifRange = r.header("If-Range");
  // Unlike serve, this accepts the exact Last-Modified text in If-Range as well as the tag.
  bool rangeApplies = !range.empty() && (ifRange.empty() || ifRange == etag || ifRange == lastModified);
  size_t start = 0, len = 0;
  bool unsat = false;
  if (rangeApplies && parseRange(range, static_cast<size_t>(size), start, len, unsat)) {
    if (unsat) {
      w.status = 416;
      w.setHeader("Content-Range", "bytes */" + std::to_string(size));
      w.contentType = "text/plain; charset=utf-8";
      w.body = "invalid range: failed to overlap\n";
      return;
    }
    w.status = 206;
    w.setHeader("Content-Range",
                "bytes " + std::to_string(start) + "-" + std::to_string(start + len - 1) + "/" + std::to_string(size));
  } else {
    // Reached without a Range header, with an If-Range that does not match, or with a range
    // parseRange declines.
    w.status = 200;
    start = 0;
    len = static_cast<size_t>(size);
  }
  w.contentType = contentType;
  // The body takes over the open file together with the slice to send, so the content is not
  // loaded into memory here.
  w.file = std::make_shared<FileBody>(FileBody{std::move(in), start, len});
}
