// Writes done once per key. A mutating request that carries an
// Idempotency-Key header is recorded with its reply in the request's own
// transaction, so the work and the memory of it commit together or not at
// all. A repeat of the key (the client lost the reply and tries again) gets
// the stored reply without running the handler; the same key on another
// method, path or body is a 409. Keys are kept for a day. A refused request
// stores nothing, so its retry is judged afresh.
//
//   if (auto stored = idempotentReplay(c)) text = std::move(*stored);   // nothing done
//   else { v = fn(c); text = ...; idempotentRecord(c, *text); }
//   t.commit();
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Ctx;
class Q;

// How long a key is remembered, in milliseconds.
inline constexpr int64_t kIdemKeepMs = 24LL * 60 * 60 * 1000;
// The longest key accepted, in bytes.
inline constexpr size_t kIdemKeyMax = 100;
// The reply header that marks a stored reply answered again.
inline constexpr const char* kIdemReplayHeader = "Idempotent-Replay";

// The stored reply text for the request's key, or nullopt when the request
// has no key or the key is new (or older than a day). Throws apiErr 400 for
// a malformed key and 409 for a key stored for another request.
std::optional<std::string> idempotentReplay(Ctx& c);
// Stores the reply text under the request's key (none: nothing) and drops
// keys older than a day, in c's transaction.
void idempotentRecord(Ctx& c, const std::string& reply);
