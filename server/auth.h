// Users, PIN hashes, login tokens and request authentication.
//
//   std::string h = hashPin(app, "1234");        // "" for an empty PIN
//   User u = userByID(app, *app.db, id);         // throws NoRow
//   auto who = authenticate(app, r);             // nullopt = anonymous
#pragma once

#include "util.h"

#include <cstdint>
#include <optional>
#include <string>

struct App;
struct Req;
struct Reply;
class Q;

struct User {
  int64_t ID = 0;
  std::string Name;
  std::string Role;
  bool Active = false;
  bool HasPin = false;
};

// {id, name, role, active, has_pin}; the PIN hash never leaves the server.
Json toJson(const User& u);

// The database's PIN salt (meta pin_salt), created on first use.
std::string pinSalt(App& app);
// Lowercase hex SHA-256 of salt + ":" + pin; "" for an empty PIN.
std::string hashPin(App& app, const std::string& pin);
// A user that is not deleted; throws NoRow otherwise.
User userByID(App& app, Q& q, int64_t id);
// A fresh login token: 24 random bytes as lowercase hex.
std::string newToken();

// The user behind the request's token, or nullopt for an anonymous caller;
// throws apiErr 401 when login is required and there is no valid token.
std::optional<User> authenticate(App& app, const Req& r);

// {required, user, users}: GET /api/auth/me and the bootstrap reply.
Json authInfo(App& app, const Req& r);

// Endpoints.
Json authMe(App& app, Req& r);
void login(App& app, Req& r, Reply& w);   // own: shared hold of mu, no authentication
void logout(App& app, Req& r, Reply& w);  // own: no lock
Json listUsers(App& app, Req& r);
Json createUser(App& app, Req& r);
Json updateUser(App& app, Req& r);
Json deleteUser(App& app, Req& r);
