// Users, PIN hashes, login tokens and request authentication.
//
//   std::string h = hashPin(q, "1234");          // "" for an empty PIN
//   User u = userByID(q, id);                    // throws NoRow
//   auto who = authenticate(c);                  // nullopt = anonymous
#pragma once

#include "record.h"
#include "user.h"
#include "json.h"

#include <cstdint>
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

// The database's PIN salt (meta pin_salt), created through q on first use.
std::string pinSalt(Q& q);
// Lowercase hex SHA-256 of salt + ":" + pin; "" for an empty PIN.
std::string hashPin(Q& q, const std::string& pin);
// A user that is not deleted; throws NoRow otherwise.
User userByID(Q& q, int64_t id);
// A fresh login token: 24 random bytes as lowercase hex.
std::string newToken();

// The user behind the request's token, or nullopt for an anonymous caller;
// throws apiErr 401 when login is required and there is no valid token.
std::optional<User> authenticate(Ctx& c);

// {required, user, users}: GET /api/auth/me and the bootstrap reply.
Json authInfo(Ctx& c);

// Ends every login token (login was switched on: tokens handed out while
// it was off must not stand for anyone).
void dropAllTokens(App& app);

// Endpoints.
Json authMe(Ctx& c);
void login(App& app, Req& r, Reply& w);   // own: shared hold of mu, no authentication
void logout(App& app, Req& r, Reply& w);  // own: no lock
Json listUsers(Ctx& c);
Json createUser(Ctx& c);
Json updateUser(Ctx& c);
Json deleteUser(Ctx& c);
