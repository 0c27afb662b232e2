// An operator account as the rest of the program sees it.
#pragma once

#include <cstdint>
#include <string>

struct User {
  int64_t ID = 0;
  std::string Name;
  std::string Role;
  bool Active = false;
  bool HasPin = false;
};
