// The café's preferences: built-in defaults merged with the sections an
// administrator saved, as a free-form map (for the client) and as the typed
// Settings record (for the server). Nothing is cached: every call reads the
// database again, so a saved change applies on the very next request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"

class Q;

struct BillingCfg {
  double FreeMinutes = 0;
  double TimeStep = 0;
  std::string TimeMode;
  double MinMinutes = 0;
  int64_t MinAmount = 0;
  int64_t AmountStep = 0;
  std::string AmountMode;
  std::string RoundTarget;
  std::string CustomerDiscountOn;
};

struct PaymentMethod {
  std::string ID;
  std::string Name;
  std::string Type;
  bool Enabled = false;
};

struct PaymentCfg {
  std::string Mode;
  std::string DefaultMethod;
  bool AllowCredit = false;
  bool AllowWallet = false;
  bool AllowUnpaid = false;
  bool RequireCustomer = false;
  std::vector<PaymentMethod> Methods;
};

struct SessionCfg {
  bool QuickStart = false;
  int DefaultPlanIndex = 0;
  int AlertBeforeMinutes = 0;
  bool AllowEditStart = false;
  bool ConfirmCancel = false;
  int NoShowMinutes = 15;  // a reservation nobody arrived for this long after its start is a no-show
};

struct BuffetCfg {
  bool AllowNegativeStock = false;
  int64_t LowStockAlert = 0;
};

struct BackupCfg {
  bool AutoOnStart = false;
  bool AutoOnCloseDay = false;
  int Keep = 0;
  std::string ExtraDir;
};

struct SecurityCfg {
  bool RequireLogin = false;
};

struct Settings {
  BillingCfg Billing;
  PaymentCfg Payment;
  SessionCfg Session;
  BuffetCfg Buffet;
  BackupCfg Backup;
  SecurityCfg Security;
};

// The settings map: section name → object of key → value. Keys are kept
// sorted (nlohmann::json is a sorted map), which is how the API sends it.
using SettingsMap = nlohmann::json;

// A fresh copy of the built-in defaults.
SettingsMap defaultSettings();
// Defaults with every stored section merged over them key by key. A failing
// read throws: a price computed with the wrong rounding, or a login check
// that passes for want of the setting, would be worse than an error.
SettingsMap loadSettingsMap(Q& q);
// The typed form of loadSettingsMap with the fixed fallbacks applied.
Settings loadSettings(Q& q);
// Decodes a merged map into Settings (exposed for tests of the fallbacks).
Settings settingsFromMap(const SettingsMap& m);

// The save check of one section of a PUT body, before anything is written:
// a known key whose value has another JSON type than its built-in default,
// or a numeric key outside its range, is a 400 apiErr naming "section.key".
// Unknown sections and keys pass.
void checkSettingsSection(const std::string& section, const Json& values);


class Ctx;
// GET /api/settings and PUT /api/settings.
Json getSettings(Ctx& c);
// Logs kSettingsLogPrefix and the names of the sections it changed.
inline constexpr const char* kSettingsLogPrefix = "تغییر تنظیمات: ";
Json putSettings(Ctx& c);
