// The live floor: every shown station with its running session priced now,
// the current workday's figures and the low-stock alert. Polled by every
// open client every few seconds, so it is built from a fixed number of
// queries in one read transaction, whatever the number of sessions.
#pragma once

#include "json.h"

class Ctx;

// GET /api/state
Json liveState(Ctx& c);
// The reply's text.
std::string liveStateText(Ctx& c);
