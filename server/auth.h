// Users, PIN hashes, login tokens and request authentication.
#pragma once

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
