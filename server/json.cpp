/*
 * Writes, builds, reads and parses JSON. dumpJson walks a tree through writeValue and its string
 * and number helpers; JsonWriter appends text with the same helpers or, when tree_ is set, builds
 * a Json tree from the same sequence of calls. JsonIn copies typed members out of a parsed object,
 * throwing on a wrong type in strict mode and tolerating it otherwise. Of the two parsers, one
 * reports bad text as a discarded value and the other throws, also on repeated member names.
 */
#include "json.h"

#include <algorithm>
#include <set>
#include <charconv>
#include <cmath>

// Starts from an explicit empty object, so no members gives {} and not null. The map is taken by
// value, which lets its values be moved out.
Json H(std::map<std::string, Json> members) {
  Json out = Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

// Rebuilds every level through std::map, so objects inside arrays are sorted too; array elements
// keep their order.
Json sortedKeys(const Json& v) {
  if (v.is_object()) {
    std::map<std::string, Json> m;
    for (auto it = v.begin(); it != v.end(); ++it) m[it.key()] = sortedKeys(it.value());
    return H(std::move(m));
  }
  if (v.is_array()) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(sortedKeys(e));
    return a;
  }
  return v;
}

namespace {

// True when s is well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF (what the library's decoder accepts).
bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // The narrowed ranges exclude overlong forms after E0 and F0, surrogates after ED and code
      // points above U+10FFFF after F4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before its later bytes are read: with
    // n = 2, at least 3 bytes must remain.
    if (end - p <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= n; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

void writeString(std::string& out, std::string_view s) {
  if (!validUtf8(s)) {
    // Rare: the library's replacement of the broken sequences.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s, from, std::string::npos);
  out += '"';
}

template <class N>
void writeNumber(std::string& out, N n) {
  // A 64-bit integer takes at most 20 characters, so to_chars cannot run out of room. It writes no
  // terminator, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void writeValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        writeString(out, k);
        out += ':';
        writeValue(out, x);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& x : v.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        writeValue(out, x);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      writeNumber(out, v.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      writeNumber(out, v.get<uint64_t>());
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:
      // Floating point (shortest round-trip form), binary, discarded.
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

// The library's encoder writes through a virtual adapter a few bytes at a
// time and checks every string byte by byte with its UTF-8 decoder; the
// polled floor reply (hundreds of kilobytes) spent more time there than in
// its queries. This writes the same text: strings that are well-formed
// UTF-8 (all of them, in practice) are copied in runs between the bytes that
// need an escape.
std::string dumpJson(const Json& v) {
  // The size of the previous reply on this thread: replies from the same
  // endpoints repeat their sizes, so the text rarely grows by copying.
  thread_local size_t hint = 256;
  std::string out;
  out.reserve(hint);
  writeValue(out, v);
  // Adds an eighth of headroom: 80,000 bytes make the next reserve 90,000. The 1 MiB cap keeps one
  // huge reply from making the next one reserve as much.
  hint = std::min<size_t>(std::max<size_t>(out.size() + out.size() / 8, 256), 1u << 20);
  return out;
}

// Tree form only: puts v at the root, at the end of the open array or under key_ in the open
// object, and returns where it now lives. Only the innermost container grows, and the elements
// this may move are already closed, so the pointers in open_ stay valid.
Json& JsonWriter::place(Json v) {
  if (open_.empty()) return *tree_ = std::move(v);
  Json& at = *open_.back();
  if (at.is_array()) {
    at.push_back(std::move(v));
    return at.back();
  }
  return at[key_] = std::move(v);
}

JsonWriter& JsonWriter::begin() {
  if (tree_) {
    open_.push_back(&place(Json::object()));
    return *this;
  }
  comma();
  *out_ += '{';
  // The first member takes no comma before it. The closing call sets more_ again, as the container
  // is then a finished value of its parent.
  more_ = false;
  return *this;
}

JsonWriter& JsonWriter::end() {
  if (tree_) {
    // The container already sits in its parent, so closing only pops the pointer; each end must
    // match a begin.
    open_.pop_back();
    return *this;
  }
  *out_ += '}';
  more_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  if (tree_) {
    open_.push_back(&place(Json::array()));
    return *this;
  }
  comma();
  *out_ += '[';
  more_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  if (tree_) {
    open_.pop_back();
    return *this;
  }
  *out_ += ']';
  more_ = true;
  return *this;
}

// Must come before the value or container it names. The tree form holds the name in key_ until
// place uses it; begin places its object at once, so inner keys may then overwrite key_.
JsonWriter& JsonWriter::key(std::string_view k) {
  if (tree_) {
    key_.assign(k);
    return *this;
  }
  comma();
  writeString(*out_, k);
  *out_ += ':';
  more_ = false;
  return *this;
}

JsonWriter& JsonWriter::value(int64_t v) {
  if (tree_) {
    place(v);
    return *this;
  }
  comma();
  writeNumber(*out_, v);
  more_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  // NaN and the infinities are written as null.
  if (tree_ && !std::isfinite(v)) return value(nullptr);
  // In the text form this reaches the library's dump through writeValue, which also writes
  // non-finite numbers as null, so both forms agree.
  return value(Json(v));
}

JsonWriter& JsonWriter::value(bool v) {
  if (tree_) {
    place(v);
    return *this;
  }
  comma();
  *out_ += v ? "true" : "false";
  more_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view v) {
  if (tree_) {
    // Broken UTF-8 becomes what the text form reads back: the replacement
    // characters the encoder puts in.
    if (validUtf8(v)) place(std::string(v));
    else place(Json::parse(Json(std::string(v)).dump(-1, ' ', false, Json::error_handler_t::replace)));
    return *this;
  }
  comma();
  writeString(*out_, v);
  more_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::nullptr_t) {
  if (tree_) {
    place(nullptr);
    return *this;
  }
  comma();
  *out_ += "null";
  more_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const Json& v) {
  if (tree_) {
    place(v);
    return *this;
  }
  comma();
  writeValue(*out_, v);
  more_ = true;
  return *this;
}

// obj_ points at j itself, so j must outlive the reader. When j is not an object, lookups find
// nothing.
JsonIn::JsonIn(const Json& j, bool strict, std::string where)
    : j_(j), strict_(strict), where_(std::move(where)) {
  if (j.is_object()) obj_ = &j;
}

void JsonIn::notObject() {
  if (strict_ && !j_.is_null()) {
    throw badBody("cannot decode " + std::string(j_.type_name()) + " into object" +
                  (where_.empty() ? "" : " " + where_));
  }
}

// True also for a member that is null, which member() treats as absent, so a caller can tell an
// explicit null from a missing name.
bool JsonIn::has(const char* key) const {
  return obj_ && obj_->contains(key);
}

// Null and missing look alike here, so each get leaves its target, and any default in it, as it
// was.
const Json* JsonIn::member(const char* key) const {
  if (!obj_) return nullptr;
  auto it = obj_->find(key);
  if (it == obj_->end() || it->is_null()) return nullptr;
  return &*it;
}

// In lenient mode this returns quietly and the calling get leaves its target unchanged.
void JsonIn::mismatch(const char* key, const char* want, const Json& got) {
  if (!strict_) return;
  std::string what = got.type_name();
  if (got.is_number_float()) what = "number " + got.dump();
  throw badBody("cannot decode " + what + " into field " + where_ + key + " of type " + want);
}

void JsonIn::get(const char* key, std::string& v) {
  const Json* m = member(key);
  if (!m) return;
  if (!m->is_string()) return mismatch(key, "string", *m);
  v = m->get<std::string>();
}

// Integers accept only integral JSON numbers; 3.9 is a type error, as is
// anything outside the 64-bit range.
static bool asInt64(const Json& m, int64_t& out) {
  // Unsigned goes first because is_number_integer is true for it as well; a value above INT64_MAX
  // would otherwise pass as a signed one.
  if (m.is_number_unsigned()) {
    uint64_t u = m.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (m.is_number_integer()) {
    out = m.get<int64_t>();
    return true;
  }
  return false;
}

void JsonIn::get(const char* key, int64_t& v) {
  const Json* m = member(key);
  if (!m) return;
  int64_t x;
  if (!asInt64(*m, x)) return mismatch(key, "int64", *m);
  v = x;
}

void JsonIn::get(const char* key, int& v) {
  const Json* m = member(key);
  if (!m) return;
  int64_t x;
  // The range is checked before narrowing: 3000000000 fits int64 but is a mismatch here.
  if (!asInt64(*m, x) || x < INT32_MIN || x > INT32_MAX) return mismatch(key, "int", *m);
  v = static_cast<int>(x);
}

void JsonIn::get(const char* key, double& v) {
  const Json* m = member(key);
  if (!m) return;
  if (!m->is_number()) return mismatch(key, "float64", *m);
  v = m->get<double>();
}

void JsonIn::get(const char* key, bool& v) {
  const Json* m = member(key);
  if (!m) return;
  if (!m->is_boolean()) return mismatch(key, "bool", *m);
  v = m->get<bool>();
}

void JsonIn::get(const char* key, std::optional<bool>& v) {
  const Json* m = member(key);
  if (!m) return;
  if (!m->is_boolean()) return mismatch(key, "bool", *m);
  v = m->get<bool>();
}

void JsonIn::get(const char* key, std::optional<int64_t>& v) {
  const Json* m = member(key);
  if (!m) return;
  int64_t x;
  if (!asInt64(*m, x)) return mismatch(key, "int64", *m);
  v = x;
}

// Shared by both vector overloads. The list is built aside and replaces v only when complete, so a
// strict failure leaves v untouched; an empty array empties v.
template <class T>
static void readIntList(JsonIn& self, const Json* m, const char* key, std::vector<T>& v,
                        bool strict, const std::string& where) {
  (void)self;
  if (!m) return;
  if (!m->is_array()) {
    if (strict) throw badBody("cannot decode " + std::string(m->type_name()) + " into field " + where + key + " of type array");
    return;
  }
  std::vector<T> out;
  for (const auto& e : *m) {
    int64_t x = 0;
    if (!asInt64(e, x)) {
      if (strict) throw badBody("cannot decode " + std::string(e.type_name()) + " into field " + where + key + "[] of type int");
      // Lenient mode keeps the element's place: [1, "a", 3] becomes 1, 0, 3.
      x = 0;
    }
    out.push_back(static_cast<T>(x));
  }
  v = std::move(out);
}

void JsonIn::get(const char* key, std::vector<int64_t>& v) {
  readIntList(*this, member(key), key, v, strict_, where_);
}
void JsonIn::get(const char* key, std::vector<int>& v) {
  readIntList(*this, member(key), key, v, strict_, where_);
}

// Scans brackets without recursion, so deep nesting can be refused before code that recurses per
// level, such as sortedKeys and writeValue, meets it. It does not check that brackets match.
bool jsonTooDeep(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;  // the escaped byte cannot end the string
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test keeps stray closers from wrapping the unsigned count.
      --depth;
    }
  }
  return false;
}

// Text that is too deep or malformed comes back as a discarded value instead of an exception, so
// callers must test is_discarded before using the result.
Json parseJsonLenient(std::string_view text) {
  if (jsonTooDeep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

// Throws the library's parse error on malformed text and DuplicateKey on a repeated name, which
// plain parsing would accept without notice.
Json parseRequestJson(std::string_view text) {
  // The member names seen so far in each object being parsed, innermost last.
  std::vector<std::set<std::string>> open;
  Json::parser_callback_t seen = [&](int, Json::parse_event_t ev, Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      // Names are compared within one object only: {"a":1,"b":{"a":2}} passes, {"a":1,"a":2}
      // throws.
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey(parsed.get<std::string>());
        }
        break;
      default:
        break;
    }
    // True keeps the parsed element; false would drop it from the result.
    return true;
  };
  return Json::parse(text.begin(), text.end(), seen);
}
