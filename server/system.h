// Start-up of the database, the client's start-up data, and the system
// endpoints.
#pragma once

#include "json.h"

struct App;
class Ctx;

// Registers what follows a workday close (the automatic backup), opens and
// migrates the database, fills a new one with the first-run data and makes
// sure a workday is open, all or nothing. Throws on failure. Once per App.
void startDatabase(App& app);

Json ping(Ctx& c);
Json bootstrap(Ctx& c);
Json getSystem(Ctx& c);
Json shutdownSystem(Ctx& c);
