// The JSON type of the program, free-form objects, the reply encoder and the
// typed reader of request bodies and stored JSON columns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors.h"

// Records serialise their members in field order, so the whole program uses
// the insertion-ordered JSON type. Free-form objects go through H(), which
// sorts their keys.
using Json = nlohmann::ordered_json;

// H builds a free-form object; its members are written in alphabetical order.
//   return H({{"items", items}, {"total", 3}});
Json H(std::map<std::string, Json> members = {});

// Records as a JSON array (never null), each through its toJson.
template <class T>
Json toJsonList(const std::vector<T>& list) {
  Json a = Json::array();
  for (const auto& x : list) a.push_back(toJson(x));
  return a;
}

// Re-orders every object inside v alphabetically (for free-form data such as
// the settings map, which has no record form).
Json sortedKeys(const Json& v);

// Serialises v as the API sends it: UTF-8, <, > and & unescaped, invalid
// UTF-8 replaced instead of throwing.
std::string dumpJson(const Json& v);

// Writes JSON text straight into a string, for records whose shape is
// written once as writeJson(JsonWriter&, const T&) and that large, polled
// replies emit without building a Json tree first. Commas are placed by the
// writer; members appear in the order written. The text is what dumpJson
// gives for the same values.
//
//   void writeJson(JsonWriter& w, const Thing& t) {
//     w.begin();
//     w.field("id", t.ID).field("name", t.Name);
//     w.key("parts").beginArray();
//     for (const Part& p : t.Parts) writeJson(w, p);
//     w.endArray().end();
//   }
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(&out) {}
  // Builds the same value as a Json tree in out instead of text (jsonOf):
  // dumpJson of the tree is the text the other form writes.
  explicit JsonWriter(Json& out) : tree_(&out) {}

  JsonWriter& begin();  // {
  JsonWriter& end();    // }
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);

  JsonWriter& value(int64_t v);
  JsonWriter& value(int v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& value(double v);
  JsonWriter& value(bool v);
  JsonWriter& value(std::string_view v);
  JsonWriter& value(const std::string& v) { return value(std::string_view(v)); }
  JsonWriter& value(const char* v) { return value(std::string_view(v)); }
  JsonWriter& value(std::nullptr_t);
  JsonWriter& value(const Json& v);

  // key(k) then value(v).
  template <class T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }
  // A member that is null when v is not positive (unset times and limits).
  JsonWriter& positiveOrNull(std::string_view k, int64_t v) {
    key(k);
    return v > 0 ? value(v) : value(nullptr);
  }

 private:
  void comma() {
    if (more_) *out_ += ',';
  }
  // Tree form: puts v where the next value goes (the root, the end of the
  // open array or the pending key of the open object) and returns it there.
  Json& place(Json v);
  std::string* out_ = nullptr;
  bool more_ = false;  // a value was written at this level: the next needs a comma
  Json* tree_ = nullptr;
  std::vector<Json*> open_;  // the open objects and arrays, innermost last
  std::string key_;          // the member name the next value of an object takes
};

// A record's JSON through its writeJson, as a Json value (for replies that
// add members or embed it; the polled paths write text directly). Built as
// a tree, without text in between.
template <class T>
Json jsonOf(const T& x) {
  Json out;
  JsonWriter w(out);
  writeJson(w, x);
  return out;
}

// Records as a JSON array through writeJson.
template <class T>
JsonWriter& writeJsonList(JsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& x : list) writeJson(w, x);
  return w.endArray();
}

// Reads members of a JSON object into typed fields.
//
//   JsonIn in(body, /*strict=*/true);
//   in.get("name", t.Name);
//   in.list("plans", t.Plans, [](JsonIn& p, Plan& plan) { p.get("id", plan.ID); });
//
// Absent and null members leave the field as it was, so reading over a record
// of defaults (or over the stored record) gives a partial update. A member of
// the wrong JSON type throws badBody() in strict mode (request bodies) and is
// skipped in lenient mode (JSON stored in the database), leaving the field as
// it was while the other members are still read.
class JsonIn {
 public:
  JsonIn(const Json& j, bool strict, std::string where = "");

  bool has(const char* key) const;
  bool isObject() const { return obj_ != nullptr; }

  void get(const char* key, std::string& v);
  void get(const char* key, int64_t& v);
  void get(const char* key, int& v);
  void get(const char* key, double& v);
  void get(const char* key, bool& v);
  void get(const char* key, std::optional<bool>& v);
  void get(const char* key, std::optional<int64_t>& v);
  void get(const char* key, std::vector<int64_t>& v);
  void get(const char* key, std::vector<int>& v);

  // A list of objects; each element is read with fn(JsonIn&, T&) over a
  // default T. A present list replaces v whole.
  template <class T, class F>
  void list(const char* key, std::vector<T>& v, F fn) {
    const Json* a = member(key);
    if (!a) return;
    if (!a->is_array()) return mismatch(key, "array", *a);
    std::vector<T> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
      T item{};
      JsonIn sub(e, strict_, where_ + key + "[]");
      if (sub.isObject()) fn(sub, item);
      else if (!e.is_null()) sub.notObject();
      out.push_back(std::move(item));
    }
    v = std::move(out);
  }

  // A nested object read with fn(JsonIn&).
  template <class F>
  void object(const char* key, F fn) {
    const Json* o = member(key);
    if (!o) return;
    if (!o->is_object()) return mismatch(key, "object", *o);
    JsonIn sub(*o, strict_, where_ + key + ".");
    fn(sub);
  }

  // Called when the value read is not an object at all.
  void notObject();

 private:
  const Json* member(const char* key) const;
  void mismatch(const char* key, const char* want, const Json& got);

  const Json* obj_ = nullptr;
  const Json& j_;
  bool strict_;
  std::string where_;
};

// The deepest nesting of arrays and objects the program reads. Parsing,
// copying, comparing and dumping a JSON value are recursive, so deeper text
// is refused before it is parsed.
constexpr size_t kMaxJsonDepth = 64;

// True when text nests arrays and objects deeper than maxDepth. One pass over
// the bytes outside strings; the text need not be valid JSON.
bool jsonTooDeep(std::string_view text, size_t maxDepth = kMaxJsonDepth);

// Parses text as JSON; malformed text, and text nested deeper than
// kMaxJsonDepth, give a discarded (is_discarded) value.
Json parseJsonLenient(std::string_view text);

// Parses a request body (throws Json::exception when malformed). A member
// name given twice in one object throws DuplicateKey naming it: which of
// the two values was meant cannot be known, and reading the last one lets a
// body say one thing to a check and another to what is stored.
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};
Json parseRequestJson(std::string_view text);

// Reads a JSON column stored in the database, leniently: text that does not
// decode leaves the target untouched, members of the wrong type are skipped.
// The decoded value sits under the member "v", so lists and objects go
// through the same JsonIn calls as request bodies:
//   readStoredJson(text, [&](JsonIn& in) { in.list("v", plans, readPlan); });
template <class F>
void readStoredJson(std::string_view text, F fn) {
  Json v = parseJsonLenient(text);
  if (v.is_discarded()) return;
  Json holder = Json::object();
  holder["v"] = std::move(v);
  JsonIn in(holder, /*strict=*/false);
  fn(in);
}
