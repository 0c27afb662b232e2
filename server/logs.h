// The action log: who did what at the register, and when.
#pragma once

#include <cstdint>
#include <string>

#include "json.h"

class Q;
class Ctx;

// Writes one entry through q, normally the caller's transaction: the entry
// and the action it records are committed or rolled back together.
void logAction(Q& q, int64_t at, const std::string& user, const std::string& action, const std::string& details);

// GET /api/logs
Json listLogs(Ctx& c);
