// Shared helpers with no HTTP and no SQL in them: the JSON type and its
// readers, the API error type, text cutting, phone normalisation, day keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// An expected refusal: an HTTP status and a Persian message for the operator.
// Handlers throw it; the request wrapper turns it into {"error": Msg}.
struct apiErr : std::exception {
  int Status = 400;
  std::string Msg;
  apiErr(int status, std::string msg) : Status(status), Msg(std::move(msg)) {}
  const char* what() const noexcept override { return Msg.c_str(); }
};

apiErr forbidden(std::string msg);
apiErr badRequest(std::string msg);
apiErr notFound(std::string msg);

// The 400 a request body gets when it does not decode into what the handler
// expects; detail is the decoder's message.
apiErr badBody(const std::string& detail);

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

// Parses text as JSON; malformed text gives a discarded (is_discarded) value.
Json parseJsonLenient(std::string_view text);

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

// Fills the one %d of a message format with n:
//   withInt("حذف تعرفه #%d", 7) == "حذف تعرفه #7"
std::string withInt(std::string_view format, int64_t n);

// Trims white space around s and keeps at most n Unicode characters (code
// points, never bytes). Every free text from a request passes through here.
std::string trimCut(std::string_view s, size_t n);
std::string trimSpace(std::string_view s);
// Number of Unicode code points in s.
size_t utf8Length(std::string_view s);

// Mobile number normalisation: digits (Latin, Persian, Arabic-Indic) and '+'
// kept, +98 / 0098 / 98 9… (12 digits) / bare 10-digit 9… forms turned into 0…
std::string normPhone(std::string_view s);

// The local calendar day of a Unix-millisecond instant as yyyymmdd.
int64_t dayKey(int64_t ms);

// Strict decimal parsing of a whole text; nullopt when it does not parse.
std::optional<int64_t> parseInt64(std::string_view s);
std::optional<double> parseDouble(std::string_view s);

// Lowercase hexadecimal of bytes.
std::string toHex(const unsigned char* p, size_t n);
