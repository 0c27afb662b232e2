// The built-in defaults of every settings section and key. A stored section
// is merged over these key by key, so a key never saved (or added by a newer
// version) always has a value.
extern const char* const kDefaultSettingsJSON;
const char* const kDefaultSettingsJSON = R"json({
  "general": {
    "shop_name": "گیمنت زاروو",
    "currency": "تومان",
    "persian_digits": true,
    "theme": "zarvo",
    "sound": true,
    "animations": true,
    "phone": "",
    "address": "",
    "receipt_footer": "ممنون از حضورتان 🎮 منتظر دیدار دوبارهتان هستیم",
    "poll_seconds": 4
  },
  "billing": {
    "free_minutes": 2,
    "time_step": 0,
    "time_mode": "up",
    "min_minutes": 0,
    "min_amount": 0,
    "amount_step": 1000,
    "amount_mode": "up",
    "round_target": "game",
    "customer_discount_on": "game"
  },
  "payment": {
    "mode": "quick",
    "default_method": "cash",
    "allow_credit": true,
    "allow_wallet": true,
    "allow_unpaid": true,
    "require_customer": false,
    "methods": [
      {"id": "cash", "name": "نقدی", "type": "cash", "enabled": true},
      {"id": "pos1", "name": "کارتخوان ۱", "type": "card", "enabled": true},
      {"id": "pos2", "name": "کارتخوان ۲", "type": "card", "enabled": false},
      {"id": "pos3", "name": "کارتخوان ۳", "type": "card", "enabled": false},
      {"id": "c2c", "name": "کارت به کارت", "type": "transfer", "enabled": true}
    ]
  },
  "session": {
    "quick_start": true,
    "default_plan_index": 0,
    "alert_before_minutes": 5,
    "allow_edit_start": true,
    "confirm_cancel": true,
    "no_show_minutes": 15
  },
  "buffet": {
    "allow_negative_stock": true,
    "low_stock_alert": 5
  },
  "security": {
    "require_login": false
  },
  "backup": {
    "auto_on_start": true,
    "auto_on_close_day": true,
    "keep": 30,
    "extra_dir": ""
  },
  "print": {
    "auto_print": false,
    "paper": "80mm"
  }
})json";
