#include "state.h"

#include <memory>

#include "app.h"
#include "http.h"
#include "static_files.h"

namespace {

Json ping(App&, Req&) { return H({{"app", kAppID}, {"version", kVersion}}); }

// Every API route, one row each, grouped by area. Wrapped rows name their
// access: Public (no authentication), Login, or Admin (administrators only);
// own rows lock and authenticate by themselves.
}  // namespace

Router apiRoutes() {
  Router rt;
  using A = Access;

  // system
  rt.add("GET", "/api/ping", A::Public, ping);

  return rt;
}

std::function<void(Req&, Reply&)> routes(App& app) { return routesWith(app, apiRoutes()); }

std::function<void(Req&, Reply&)> routesWith(App& app, Router table) {
  auto router = std::make_shared<Router>(std::move(table));
  auto files = std::make_shared<StaticFiles>(app.webDir);
  return [&app, router, files](Req& r, Reply& w) {
    if (r.path.rfind("/api/", 0) != 0) {
      files->serve(r, w);
      return;
    }
    if (!guardOK(r, w)) return;
    auto m = router->match(r.method, r.path, r.params);
    if (!m) {
      writeJSON(w, 404, H({{"error", "مسیر API یافت نشد"}}));
      return;
    }
    if (m->own) (*m->own)(app, r, w);
    else runWrapped(app, *m->fn, m->access, r, w);
  };
}
