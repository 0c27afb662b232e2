// The request and reply records handlers see, their JSON reply and error
// writers, and the typed getters a handler reads its request with. Nothing
// here knows the HTTP library or the router.
//
//   int64_t id = pathID(r, "id");
//   readJSON(r, [&](JsonIn& in) { in.get("name", name); });
//   writeJSON(w, 200, H({{"ok", true}}));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "user.h"
#include "json.h"

class InFile;
struct Route;

// Body limits: a request body longer than its route's limit is answered
// 413 before it is read, and nothing runs. Records and the login fit the
// default; a route that needs more says so on its row.
constexpr size_t kDefaultBodyLimit = 8u << 10;  // 8 KiB

// The head of one part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
};

// How the reading of a streamed body ended: Ok, all of it; TooLarge, past
// the route's limit; Broken, it did not arrive whole or is not well-formed;
// Stopped, a callback of the reader returned false.
enum class BodyRead { Ok, TooLarge, Broken, Stopped };

// The body of a route added with Router::addStream, which its handler reads
// itself, in pieces, instead of Req::body (left empty): a large upload never
// sits in memory. Valid during the handler call; one read per request. A
// body the handler leaves unread ends the connection after the reply.
struct BodyStream {
  // The bytes as they arrive.
  std::function<BodyRead(const std::function<bool(const char*, size_t)>& sink)> raw;
  // A multipart/form-data body: onPart for the head of each part, then
  // onData for that part's bytes. Any other type is Broken.
  std::function<BodyRead(const std::function<bool(const FormPart&)>& onPart,
                         const std::function<bool(const char*, size_t)>& onData)>
      form;
};

// A reply body sent from an open file: size bytes from offset. The handler
// opens the file, so a rename or deletion afterwards does not change what is
// sent, and no lock needs to be held while it goes out.
struct FileBody {
  std::shared_ptr<InFile> in;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// <0, 0 or >0 as a is before, equal to or after b, ignoring ASCII case.
int compareNoCase(const std::string& a, const std::string& b);

// Header names compare case-insensitively.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct Req {
  std::string method;
  std::string path;  // without the query
  std::multimap<std::string, std::string, CaseLess> headers;
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> params;  // path wildcards
  std::string body;
  std::string remoteAddr;
  // The logged-in user the wrapper attached; empty for anonymous callers.
  std::optional<User> user;
  // Set for streamed routes only (Router::addStream).
  BodyStream* stream = nullptr;
  // The route found for the request, once, when its head arrived
  // (router.h); nullptr when none matched or none was looked for.
  const Route* route = nullptr;

  std::string header(const std::string& name) const;  // first value or ""
  bool hasHeader(const std::string& name) const;
  std::string cookie(const std::string& name) const;  // first cookie of that name or ""
  std::optional<std::string> queryParam(const std::string& name) const;  // first value
};

struct Reply {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body written after the head, part by part, instead of body: called
  // once with a writer that sends each part to the client as it comes
  // (chunked) and says false when the client is gone. Returning false cuts
  // the transfer short, so the client sees an incomplete reply rather than
  // a whole one. Whatever it captures lives until the reply is written.
  std::function<bool(const std::function<bool(std::string_view)>& write)> stream;
  // When set, the body comes from this file instead.
  std::shared_ptr<FileBody> file;

  void setHeader(const std::string& name, const std::string& value);
};

// JSON reply: status, JSON content type, no-store, body + line feed.
void writeJSON(Reply& w, int status, const Json& v);
// The same with the JSON already encoded.
void writeJSONText(Reply& w, int status, std::string text);
// Error reply for an exception in flight (call inside a catch block):
// apiErr → its status; NoRow → 404; DbError and anything else → 500.
void writeErr(Reply& w, std::exception_ptr e);
void writeErr(Reply& w, const apiErr& e);

// Parses the request body as JSON. The server has already refused a body
// over its route's limit (413) and one that did not arrive whole. An empty
// or blank body gives nullopt: the caller keeps its defaults. Malformed JSON,
// and JSON nested deeper than kMaxJsonDepth, throw badBody before anything
// recursive touches the value.
std::optional<Json> readBody(const Req& r);
// readBody + an object check; calls fn(JsonIn&) with a strict reader when a
// body is present. The usual way to read a request record over defaults.
template <class F>
void readJSON(const Req& r, F fn) {
  auto j = readBody(r);
  if (!j) return;
  JsonIn in(*j, /*strict=*/true);
  if (!in.isObject()) {
    in.notObject();
    return;
  }
  fn(in);
}

// The path wildcard `name` as a positive integer; anything else is a 400.
int64_t pathID(const Req& r, const std::string& name);
int64_t qInt(const Req& r, const std::string& name, int64_t fallback);
// A list's page size (qInt, held within 1..kListLimitMax: a negative LIMIT
// would be no limit at all) and its offset (qInt, at least 0).
inline constexpr int64_t kListLimitMax = 1000;
int64_t qLimit(const Req& r, int64_t fallback);
int64_t qOffset(const Req& r);

// The user the wrapper attached, or nullptr.
const User* userOf(const Req& r);
// The name recorded on rows and log entries: the user's name or "".
std::string userName(const Req& r);
