#include "idempotency.h"

#include "ctx.h"
#include "db.h"
#include "errors.h"
#include "replies.h"
#include "platform.h"
#include "text.h"

namespace {

// Printable ASCII without spaces: what a random key in any usual form is
// made of (UUIDs, hex, base64url).
bool keyOK(const std::string& k) {
  if (k.empty() || k.size() > kIdemKeyMax) return false;
  for (unsigned char ch : k) {
    if (ch <= 0x20 || ch >= 0x7F) return false;
  }
  return true;
}

// The request a key was first used for: method, path and body, hashed.
std::string requestHash(const Req& r) {
  std::string h = sha256(r.method + "\n" + r.path + "\n" + r.body);
  return toHex(reinterpret_cast<const unsigned char*>(h.data()), h.size());
}

// The request's key; nullopt without the header. A malformed key is a 400
// rather than a request done without protection.
std::optional<std::string> keyOf(const Req& r) {
  if (!r.hasHeader("Idempotency-Key")) return std::nullopt;
  std::string k = trimSpace(r.header("Idempotency-Key"));
  if (!keyOK(k)) throw badRequest("کلید تکرار درخواست نامعتبر است");
  return k;
}

}  // namespace

std::optional<std::string> idempotentReplay(Ctx& c) {
  auto key = keyOf(c.req);
  if (!key) return std::nullopt;
  std::optional<std::string> hash, reply;
  c.q.query("SELECT request_hash, reply FROM idempotency WHERE key=? AND created_at>? ORDER BY key",
            {*key, c.now - kIdemKeepMs}, [&](Row& row) {
              hash = row.str(0);
              reply = row.str(1);
            });
  if (!hash) return std::nullopt;
  if (*hash != requestHash(c.req)) {
    throw apiErr(409, "این کلید تکرار قبلاً برای درخواست دیگری به کار رفته است");
  }
  return reply;
}

void idempotentRecord(Ctx& c, const std::string& reply) {
  auto key = keyOf(c.req);
  if (!key) return;
  c.q.exec("DELETE FROM idempotency WHERE created_at<=?", {c.now - kIdemKeepMs});
  c.q.exec("INSERT INTO idempotency(key, request_hash, reply, created_at) VALUES(?,?,?,?)",
           {*key, requestHash(c.req), reply, c.now});
}
