#include "json.h"

Json H(std::map<std::string, Json> members) {
  Json out = Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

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

std::string dumpJson(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

bool JsonIn::has(const char* key) const {
  return obj_ && obj_->contains(key);
}

const Json* JsonIn::member(const char* key) const {
  if (!obj_) return nullptr;
  auto it = obj_->find(key);
  if (it == obj_->end() || it->is_null()) return nullptr;
  return &*it;
}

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
      --depth;
    }
  }
  return false;
}

Json parseJsonLenient(std::string_view text) {
  if (jsonTooDeep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}
