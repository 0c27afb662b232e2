// The action log: who did what at the register, and when.
#pragma once

#include "util.h"

#include <string>

struct App;
class Q;

// Writes one entry. With q (an open transaction) the entry is part of it and
// a failure fails the transaction; with q null it goes straight to the
// database and a failure is ignored.
void logAction(App& app, Q* q, const std::string& user, const std::string& action, const std::string& details);

struct Req;
// GET /api/logs
Json listLogs(App& app, Req& r);
