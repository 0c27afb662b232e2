#include "guard.h"

#include "platform.h"
#include "text.h"

// "host:port" → host; "[v6]:port" → v6; anything without exactly one port
// separator is returned whole.
static std::string hostOnly(const std::string& hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close != std::string::npos && close + 1 < hostport.size() && hostport[close + 1] == ':') {
      return hostport.substr(1, close - 1);
    }
    return hostport;
  }
  size_t c = hostport.find(':');
  if (c != std::string::npos && hostport.find(':', c + 1) == std::string::npos) return hostport.substr(0, c);
  return hostport;
}

// The host[:port] of an absolute URL; nullopt when it is not one.
static std::optional<std::string> urlHost(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  for (size_t i = 0; i < sep; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string auth = rest.substr(0, end);
  size_t at = auth.rfind('@');
  if (at != std::string::npos) auth = auth.substr(at + 1);
  return auth;
}

bool guardOK(const Req& r, Reply& w) {
  std::string host = r.header("Host");
  std::string h = hostOnly(host);
  size_t b = h.find_first_not_of("[]");
  size_t e = h.find_last_not_of("[]");
  h = b == std::string::npos ? "" : h.substr(b, e - b + 1);
  if (h != "localhost" && !isIPLiteral(h)) {
    writeJSON(w, 403, H({{"error", "دسترسی از این آدرس مجاز نیست"}}));
    return false;
  }
  if (compareNoCase(trimSpace(r.header("Sec-Fetch-Site")), "cross-site") == 0) {
    writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
    return false;
  }
  std::string origin = r.header("Origin");
  const bool write = r.method != "GET" && r.method != "HEAD";
  // "null" is what a sandboxed frame or a local file sends: such a page may
  // read, but not write.
  if (origin == "null" && write) {
    writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
    return false;
  }
  if (!origin.empty() && origin != "null") {
    auto oh = urlHost(origin);
    if (!oh || *oh != host) {
      writeJSON(w, 403, H({{"error", "درخواست از سایت دیگر مجاز نیست"}}));
      return false;
    }
  }
  return true;
}

bool jsonTypeOK(const Req& r, Reply& w) {
  if (r.method == "GET" || r.method == "HEAD") return true;
  // A form or a text/plain post from another site is a "simple" request
  // that browsers send without asking; a JSON type is not.
  std::string type = r.header("Content-Type");
  std::string base = trimSpace(std::string_view(type).substr(0, type.find(';')));
  if (compareNoCase(base, "application/json") == 0) return true;
  writeJSON(w, 415, H({{"error", "نوع داده ارسالی باید JSON باشد"}}));
  return false;
}
