#include "settings.h"

#include <cstdlib>
#include <cstdio>

#include "app.h"
#include "db.h"
#include "http.h"
#include "logs.h"
#include "util.h"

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

SettingsMap loadSettingsMapOrThrow(Q& q) {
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

SettingsMap loadSettingsMap(Q& q) {
  try {
    return loadSettingsMapOrThrow(q);
  } catch (const std::exception&) {
    return defaultSettings();
  }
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

Json getSettings(App& app, Req&) { return Json(loadSettingsMap(*app.db)); }

static const char* const kSections[] = {"general", "billing", "payment", "session",
                                        "buffet",  "security", "backup", "print"};

static bool isSection(const std::string& name) {
  for (const char* s : kSections)
    if (name == s) return true;
  return false;
}

Json putSettings(App& app, Req& r) {
  // Every member must be an object, the unknown ones too, before anything
  // is written. A null member counts as an empty object: the section goes
  // back to its defaults.
  std::vector<std::pair<std::string, Json>> members;
  if (auto body = readBody(r)) {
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

  tx(*app.db, [&](Q& q) {
    for (const auto& [name, obj] : members) {
      if (!isSection(name)) continue;
      if (name == "security") {
        auto rl = obj.find("require_login");
        if (rl != obj.end() && rl->is_boolean() && rl->get<bool>()) {
          int64_t admins = q.queryInt(
              "SELECT COUNT(*) FROM users WHERE role='admin' AND active=1 AND deleted=0 AND pin_hash<>''");
          if (admins == 0) throw badRequest("برای فعال کردن ورود، حداقل یک کاربر مدیر با رمز لازم است");
        }
      }
      // Saved whole: a key left out reads back as its default, not as the
      // value saved before.
      q.exec("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
             {name, dumpJson(sortedKeys(obj))});
    }
    logAction(app, &q, userName(r), "settings", "تغییر تنظیمات: " + names);
  });
  return Json(loadSettingsMap(*app.db));
}
