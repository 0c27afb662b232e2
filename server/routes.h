// The route table and the handler of the whole server.
#pragma once

#include <functional>

struct App;
struct Req;
struct Reply;
struct Service;
class Router;

// The handler of the whole server: the guard for /api/ paths, the router
// with its catch-all, and the client files for everything else; with the
// route table's body limits.
Service routes(App& app);

// The API route table.
Router apiRoutes();
// routes() over a given table (tests add routes of their own).
Service routesWith(App& app, Router table);
