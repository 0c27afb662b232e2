// The live floor: every shown station with its running session priced now,
// the current workday's figures and the low-stock alert. Polled by every
// open client every few seconds, so it is built from a fixed number of
// queries in one read transaction, whatever the number of sessions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json.h"

class Ctx;
class Q;
struct Settings;

// GET /api/state
Json liveState(Ctx& c);
// The reply's text.
std::string liveStateText(Ctx& c);

// The live floor in parts, written as GET /api/state writes them: each
// shown station's record (its id and JSON text, in the floor's order), and
// the alerts, today's figures and the workday as one text. Two of them made
// at one instant from two snapshots differ exactly where a write changed
// what the floor shows.
struct FloorParts {
  std::vector<std::pair<int64_t, std::string>> stations;
  std::string figures;
};
FloorParts floorParts(Q& q, const Settings& set, int64_t now);
