// The route table, the whole-server request handler, and the small system
// endpoints.
#pragma once

#include <functional>

#include "util.h"

struct App;
struct Req;
struct Reply;
struct Service;
class Router;

// The handler of the whole server: the guard for /api/ paths, the router
// with its catch-all, and the client files for everything else; with the
// route table's body limits.
Service routes(App& app);

// Bootstrap and system endpoints.
Json bootstrap(App& app, Req& r);
Json getSystem(App& app, Req& r);
Json shutdownSystem(App& app, Req& r);

// The API route table.
Router apiRoutes();
// routes() over a given table (tests add routes of their own).
Service routesWith(App& app, Router table);
