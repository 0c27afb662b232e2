// Users, PIN hashes, login tokens and request authentication.
#pragma once

#include "util.h"

#include <cstdint>
#include <optional>
#include <string>

struct App;
struct Req;

struct User {
  int64_t ID = 0;
  std::string Name;
  std::string Role;
  bool Active = false;
  bool HasPin = false;
};

// The user behind the request's token, or nullopt for an anonymous caller;
// throws apiErr 401 when login is required and there is no valid token.
std::optional<User> authenticate(App& app, const Req& r);

struct Reply;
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
