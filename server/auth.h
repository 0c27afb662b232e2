// Users, PIN hashes, login tokens and request authentication.
//
//   std::string h = hashPin("1234");             // "" for an empty PIN
//   User u = userByID(q, id);                    // throws NoRow
//   auto who = authenticate(c);                  // nullopt = anonymous
#pragma once

#include "record.h"
#include "user.h"
#include "json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct App;
struct Req;
struct Reply;
class Ctx;

// The users table; the PIN hash is read only as has_pin.
extern const Table<User> kUsers;

// {id, name, role, active, has_pin}; the PIN hash never leaves the server.
Json toJson(const User& u);

// The stored form of a PIN: "pbkdf2-sha256$<iterations>$<salt>$<key>" with
// a fresh random salt; "" for an empty PIN. About 50 ms.
std::string hashPin(const std::string& pin);
// The derivation's rounds for new PINs.
inline constexpr uint32_t kPinIterations = 150'000;
enum class PinCheck { Wrong, Right, RightStale };
// Whether pin matches the stored form; RightStale when it matches a form
// that should be stored again (the old one-salt SHA-256, fewer rounds).
PinCheck checkPin(Q& q, const std::string& pin, const std::string& stored);
// A user that is not deleted; throws NoRow otherwise.
User userByID(Q& q, int64_t id);
// A fresh login token: 24 random bytes as lowercase hex.
std::string newToken();
// A new login token for the user, stored (as its hash) through q; tokens
// unused for 30 days are dropped on the way.
std::string issueToken(Q& q, int64_t userID, int64_t now);
// Ends every login token of one user.
void dropTokens(Q& q, int64_t userID);

// The user behind the request's token, or nullopt for an anonymous caller;
// throws apiErr 401 when login is required and there is no valid token.
// Login is always required of a caller that is not local (App::isLocal).
std::optional<User> authenticate(Ctx& c);

// {required, user, users}: GET /api/auth/me and the bootstrap reply.
Json authInfo(Ctx& c);

// Ends every login token (login was switched on: tokens handed out while
// it was off must not stand for anyone; a restored file's own tokens).
void dropAllTokens(Q& q);

// Endpoints.
Json authMe(Ctx& c);
// The login's first step (the PIN's check on a snapshot, without the write
// lock) returning its second (the token and the log entry); a staged route.
std::function<Json(Ctx&)> login(Ctx& c);
Json logout(Ctx& c);
Json listUsers(Ctx& c);
Json createUser(Ctx& c);
Json updateUser(Ctx& c);
Json deleteUser(Ctx& c);
