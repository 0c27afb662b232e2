// The route table and the handler of the whole server.
#pragma once

#include <functional>

struct App;
struct Req;
struct Reply;
class Router;

// The handler of the whole server: the guard for /api/ paths, the router
// with its catch-all, and the client files for everything else.
std::function<void(Req&, Reply&)> routes(App& app);

// The API route table.
Router apiRoutes();
// routes() over a given table (tests add routes of their own).
std::function<void(Req&, Reply&)> routesWith(App& app, Router table);
