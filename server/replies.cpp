/*
 * Gives handlers typed access to a request and builds their JSON replies. The getters look up
 * headers, cookies, path wildcards and query values, and either fall back to a default or throw an
 * error. writeErr turns a caught exception into a status and a message, and the JSON replies all
 * end in writeJSONText. readBody checks the raw text before parsing and shortens the parser's
 * messages, so a reply does not repeat a large body.
 */
#include "replies.h"

#include <algorithm>
#include <cmath>

#include "db.h"
#include "process_log.h"
#include "text.h"

int compareNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // std::tolower needs a value in the unsigned char range; a plain char above 127 could be
    // negative.
    int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common prefix, the shorter string comes first.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool CaseLess::operator()(const std::string& a, const std::string& b) const { return compareNoCase(a, b) < 0; }

std::string Req::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool Req::hasHeader(const std::string& name) const { return headers.count(name) > 0; }

// Goes through every Cookie header, splitting at semicolons. Names match case-sensitively, and
// parts without "=" are skipped.
std::string Req::cookie(const std::string& name) const {
  auto range = headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view s = it->second;
    while (!s.empty()) {
      size_t semi = s.find(';');
      std::string_view part = s.substr(0, semi);
      // Only the first "=" splits, so a value may contain more: sid="x=y" yields x=y, without the
      // quotes.
      size_t eq = part.find('=');
      if (eq != std::string_view::npos) {
        std::string k = trimSpace(part.substr(0, eq));
        std::string v = trimSpace(part.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (k == name) return v;
      }
      if (semi == std::string_view::npos) break;
      s.remove_prefix(semi + 1);
    }
  }
  return "";
}

// Tells a missing parameter (nullopt) from an empty one ("").
std::optional<std::string> Req::queryParam(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// Overwrites the first header of that name in place, keeping its spelling and position, and
// appends only if there is none.
void Reply::setHeader(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers) {
    if (compareNoCase(k, name) == 0) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void writeJSONText(Reply& w, int status, std::string text) {
  w.status = status;
  w.contentType = "application/json; charset=utf-8";
  // Headers set earlier stay; only Cache-Control is replaced.
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(text);
  w.body += '\n';
}

void writeJSON(Reply& w, int status, const Json& v) { writeJSONText(w, status, dumpJson(v)); }

void writeErr(Reply& w, const apiErr& e) {
  if (e.DetailKey.empty()) return writeJSON(w, e.Status, H({{"error", e.Msg}}));
  // DetailJson must be valid JSON: it is parsed so that it appears as a nested value, not a quoted
  // string, and a parse failure would throw from here.
  writeJSON(w, e.Status, H({{"error", e.Msg}, {e.DetailKey, Json::parse(e.DetailJson)}}));
}

void writeErr(Reply& w, std::exception_ptr ep) {
  // Rethrowing lets the catch clauses sort the exception by type, so ep must not be null. The
  // specific types come before std::exception, and only the last two clauses write to the log.
  try {
    std::rethrow_exception(ep);
  } catch (const apiErr& e) {
    writeErr(w, e);
  } catch (const NoRow&) {
    writeJSON(w, 404, H({{"error", "مورد یافت نشد"}}));
  } catch (const std::exception& e) {
    logLine(std::string("error: ") + e.what());
    writeJSON(w, 500, H({{"error", std::string("خطای سرور: ") + e.what()}}));
  } catch (...) {
    logLine("error: unknown error");
    writeJSON(w, 500, H({{"error", "خطای سرور: unknown error"}}));
  }
}

// The decoder's message names the last token it read, which may be most of
// the body: the quoted part is cut to a short prefix.
static std::string shortParseError(std::string msg) {
  constexpr size_t kQuoteMax = 32;
  size_t open = msg.find("last read: '");
  if (open != std::string::npos) {
    // The length of "last read: '", so open is the first quoted byte.
    open += 12;
    size_t close = msg.find("'; expected ", open);
    // Without the usual ending, the last quote closes the token; if that is the opening quote
    // itself, the token runs to the end.
    if (close == std::string::npos) close = msg.rfind('\'');
    if (close == std::string::npos || close < open) close = msg.size();
    if (close - open > kQuoteMax) {
      size_t cut = open + kQuoteMax;
      // Never split a UTF-8 sequence.
      while (cut > open && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
      msg = msg.substr(0, cut) + "…" + msg.substr(close);
    }
  }
  constexpr size_t kMsgMax = 200;
  if (msg.size() > kMsgMax) {
    // A second limit for the whole message, in bytes; the cut moves back to the start of a
    // character.
    size_t cut = kMsgMax;
    while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
    msg = msg.substr(0, cut) + "…";
  }
  return msg;
}

std::optional<Json> readBody(const Req& r) {
  std::string_view body = r.body;
  if (trimSpace(body).empty()) return std::nullopt;
  // Works on the raw text, so deep nesting is refused before the parser builds a value.
  if (jsonTooDeep(body)) {
    throw badBody("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return parseRequestJson(body);
  } catch (const DuplicateKey& e) {
    throw badBody("duplicate key \"" + shortParseError(e.what()) + "\"");
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // "[json.exception.parse_error.101] parse error at …" → "parse error at …"
    if (!msg.empty() && msg[0] == '[') {
      size_t close = msg.find("] ");
      if (close != std::string::npos) msg = msg.substr(close + 2);
    }
    throw badBody(shortParseError(msg));
  }
}

int64_t pathID(const Req& r, const std::string& name) {
  auto it = r.params.find(name);
  std::optional<int64_t> id;
  if (it != r.params.end()) id = parseInt64(it->second);
  if (!id || *id <= 0) throw badRequest("شناسه نامعتبر است");
  return *id;
}

// Unusable text gives the fallback, not an error. When parseInt64 yields nothing, a finite decimal
// is cut toward zero: 12.9 becomes 12, -3.7 becomes -3.
int64_t qInt(const Req& r, const std::string& name, int64_t fallback) {
  auto v = r.queryParam(name);
  if (!v || v->empty()) return fallback;
  if (auto i = parseInt64(*v)) return *i;
  // The bound lies just under 2^63, since converting a larger double to int64_t is undefined.
  if (auto d = parseDouble(*v); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) {
    return static_cast<int64_t>(std::trunc(*d));
  }
  return fallback;
}

int64_t qLimit(const Req& r, int64_t fallback) {
  // The fallback is clamped as well; a limit of 0 becomes 1 and 5000 becomes 1000.
  return std::clamp<int64_t>(qInt(r, "limit", fallback), 1, kListLimitMax);
}
int64_t qOffset(const Req& r) { return std::max<int64_t>(qInt(r, "offset", 0), 0); }

// Points into r, so it must not outlive the request.
const User* userOf(const Req& r) { return r.user ? &*r.user : nullptr; }
std::string userName(const Req& r) { return r.user ? r.user->Name : ""; }
