#include "settings.h"

#include <cstdlib>
#include <cstdio>

#include "auth.h"
#include "ctx.h"
#include "db.h"
#include "replies.h"
#include "json.h"
#include "bounds.h"

extern const char* const kDefaultSettingsJSON;

SettingsMap defaultSettings() {
  static const SettingsMap parsed = [] {
    try {
      return SettingsMap::parse(kDefaultSettingsJSON);
    } catch (const std::exception& e) {
      // The built-in text is part of the program: failing here is a defect.
      std::fprintf(stderr, "built-in settings do not decode: %s\n", e.what());
      std::abort();
    }
  }();
  return parsed;
}

SettingsMap loadSettingsMap(Q& q) {
  SettingsMap m = defaultSettings();
  q.query("SELECT key, value FROM settings ORDER BY key", {}, [&](Row& r) {
    std::string section = r.str(0);
    std::string text = r.str(1);
    // Too deep to handle safely counts as not decoding: the defaults stay.
    SettingsMap stored = jsonTooDeep(text) ? SettingsMap(SettingsMap::value_t::discarded)
                                           : SettingsMap::parse(text, nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return;
    SettingsMap& dst = m[section];
    if (!dst.is_object()) dst = SettingsMap::object();
    for (auto it = stored.begin(); it != stored.end(); ++it) dst[it.key()] = it.value();
  });
  return m;
}

Settings settingsFromMap(const SettingsMap& sm) {
  Settings s;
  Json m = sm;  // sorted map → ordered JSON for the shared reader
  JsonIn in(m, /*strict=*/false);
  in.object("billing", [&](JsonIn& b) {
    auto& c = s.Billing;
    b.get("free_minutes", c.FreeMinutes);
    b.get("time_step", c.TimeStep);
    b.get("time_mode", c.TimeMode);
    b.get("min_minutes", c.MinMinutes);
    b.get("min_amount", c.MinAmount);
    b.get("amount_step", c.AmountStep);
    b.get("amount_mode", c.AmountMode);
    b.get("round_target", c.RoundTarget);
    b.get("customer_discount_on", c.CustomerDiscountOn);
  });
  in.object("payment", [&](JsonIn& p) {
    auto& c = s.Payment;
    p.get("mode", c.Mode);
    p.get("default_method", c.DefaultMethod);
    p.get("allow_credit", c.AllowCredit);
    p.get("allow_wallet", c.AllowWallet);
    p.get("allow_unpaid", c.AllowUnpaid);
    p.get("require_customer", c.RequireCustomer);
    p.list("methods", c.Methods, [](JsonIn& e, PaymentMethod& pm) {
      e.get("id", pm.ID);
      e.get("name", pm.Name);
      e.get("type", pm.Type);
      e.get("enabled", pm.Enabled);
    });
  });
  in.object("session", [&](JsonIn& p) {
    auto& c = s.Session;
    p.get("quick_start", c.QuickStart);
    p.get("default_plan_index", c.DefaultPlanIndex);
    p.get("alert_before_minutes", c.AlertBeforeMinutes);
    p.get("allow_edit_start", c.AllowEditStart);
    p.get("confirm_cancel", c.ConfirmCancel);
    p.get("no_show_minutes", c.NoShowMinutes);
  });
  in.object("buffet", [&](JsonIn& p) {
    p.get("allow_negative_stock", s.Buffet.AllowNegativeStock);
    p.get("low_stock_alert", s.Buffet.LowStockAlert);
  });
  in.object("backup", [&](JsonIn& p) {
    auto& c = s.Backup;
    p.get("auto_on_start", c.AutoOnStart);
    p.get("auto_on_close_day", c.AutoOnCloseDay);
    p.get("keep", c.Keep);
    p.get("extra_dir", c.ExtraDir);
  });
  in.object("security", [&](JsonIn& p) { p.get("require_login", s.Security.RequireLogin); });

  if (s.Billing.TimeMode.empty()) s.Billing.TimeMode = "up";
  if (s.Billing.AmountMode.empty()) s.Billing.AmountMode = "up";
  if (s.Billing.RoundTarget.empty()) s.Billing.RoundTarget = "game";
  if (s.Backup.Keep < 1) s.Backup.Keep = 30;
  return s;
}

Settings loadSettings(Q& q) { return settingsFromMap(loadSettingsMap(q)); }

Json getSettings(Ctx& c) { return Json(c.settingsMap()); }

static const char* const kSections[] = {"general", "billing", "payment", "session",
                                        "buffet",  "security", "backup", "print"};

static bool isSection(const std::string& name) {
  for (const char* s : kSections)
    if (name == s) return true;
  return false;
}

// ---- save checks ----

namespace {

// Keys whose default is written as a whole number but which take any number.
bool isRealKey(const std::string& section, const std::string& key) {
  return section == "billing" && (key == "free_minutes" || key == "time_step" || key == "min_minutes");
}

// The range of every numeric key. The billing ones are the engine's limits;
// the others are sizes a café could use.
struct KeyRange {
  const char* section;
  const char* key;
  double lo, hi;
};
constexpr KeyRange kKeyRanges[] = {
    {"billing", "free_minutes", 0, kMaxBillingMinutes},
    {"billing", "time_step", 0, kMaxTimeStep},
    {"billing", "min_minutes", 0, kMaxBillingMinutes},
    {"billing", "min_amount", 0, static_cast<double>(kMaxMoney)},
    {"billing", "amount_step", 0, static_cast<double>(kMaxMoney)},
    {"session", "default_plan_index", 0, static_cast<double>(kMaxPlans - 1)},
    {"session", "alert_before_minutes", 0, kMaxBillingMinutes},
    {"session", "no_show_minutes", 1, 24 * 60},
    {"buffet", "low_stock_alert", 0, static_cast<double>(kMaxQuantity)},
    {"backup", "keep", 0, 1000},
    {"general", "poll_seconds", 0, 3600},
};

// A value must have the JSON type of its built-in default, at every level
// (the payment methods are checked against the first default method). A real
// key takes any number; an integer key only a whole one, since 5.0 would read
// back as 0. Members the defaults do not know are left alone.
void checkType(const std::string& path, const Json& v, const Json& def, bool real) {
  auto refuse = [&](const char* want) {
    throw badRequest("نوع مقدار " + path + " نادرست است؛ " + want + " لازم است");
  };
  switch (def.type()) {
    case Json::value_t::boolean:
      if (!v.is_boolean()) refuse("true یا false");
      break;
    case Json::value_t::string:
      if (!v.is_string()) refuse("متن");
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      if (real ? !v.is_number() : !v.is_number_integer()) refuse(real ? "عدد" : "عدد صحیح");
      break;
    case Json::value_t::number_float:
      if (!v.is_number()) refuse("عدد");
      break;
    case Json::value_t::array:
      if (!v.is_array()) refuse("فهرست");
      if (!def.empty()) {
        for (size_t i = 0; i < v.size(); ++i) checkType(path + "[" + std::to_string(i) + "]", v[i], def[0], false);
      }
      break;
    case Json::value_t::object:
      if (!v.is_object()) refuse("شیء");
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto d = def.find(it.key());
        if (d != def.end()) checkType(path + "." + it.key(), it.value(), *d, false);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void checkSettingsSection(const std::string& section, const Json& values) {
  const SettingsMap all = defaultSettings();
  auto found = all.find(section);
  if (found == all.end() || !values.is_object()) return;
  const Json def = *found;
  for (auto it = values.begin(); it != values.end(); ++it) {
    auto d = def.find(it.key());
    if (d == def.end()) continue;
    const std::string path = section + "." + it.key();
    checkType(path, it.value(), *d, isRealKey(section, it.key()));
    for (const KeyRange& kr : kKeyRanges) {
      if (section != kr.section || it.key() != kr.key) continue;
      const double x = it.value().get<double>();
      if (!(x >= kr.lo && x <= kr.hi)) throw badRequest(rangeMessage(path, kr.lo, kr.hi));
    }
  }
}

Json putSettings(Ctx& c) {
  // Every member must be an object, the unknown ones too, before anything
  // is written. A null member counts as an empty object: the section goes
  // back to its defaults.
  std::vector<std::pair<std::string, Json>> members;
  if (auto body = readBody(c.req)) {
    JsonIn in(*body, /*strict=*/true);
    if (!in.isObject()) {
      in.notObject();  // throws unless the body is JSON null: an empty object
    } else {
      for (auto it = body->begin(); it != body->end(); ++it) {
        Json obj = Json::object();
        in.object(it.key().c_str(), [&](JsonIn&) { obj = it.value(); });
        members.emplace_back(it.key(), std::move(obj));
      }
    }
  }

  std::string names;
  for (const auto& [name, obj] : members) {
    if (!names.empty()) names += ", ";
    names += name;
  }

  for (const auto& [name, obj] : members) checkSettingsSection(name, obj);
  const bool loginWasRequired = c.settings().Security.RequireLogin;
  for (const auto& [name, obj] : members) {
    if (!isSection(name)) continue;
    if (name == "security") {
      auto rl = obj.find("require_login");
      if (rl != obj.end() && rl->is_boolean() && rl->get<bool>()) {
        int64_t admins = c.q.queryInt(
            "SELECT COUNT(*) FROM users WHERE role='admin' AND active=1 AND deleted=0 AND pin_hash<>''");
        if (admins == 0) throw badRequest("برای فعال کردن ورود، حداقل یک کاربر مدیر با رمز لازم است");
      }
    }
    // Saved whole: a key left out reads back as its default, not as the
    // value saved before.
    c.q.exec("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
             {name, dumpJson(sortedKeys(obj))});
  }
  c.log("settings", kSettingsLogPrefix + names);
  SettingsMap saved = loadSettingsMap(c.q);
  // Tokens handed out while anyone could work without a PIN must not
  // outlive the switch to required login.
  if (!loginWasRequired && settingsFromMap(saved).Security.RequireLogin) {
    dropAllTokens(c.q);
  }
  return Json(saved);
}
