#include "auth.h"

#include "app.h"
#include "http.h"

// Until accounts and login exist every caller works anonymously.
std::optional<User> authenticate(App&, const Req&) { return std::nullopt; }

Json authInfo(App&, const Req&) {
  return H({{"required", false}, {"user", nullptr}, {"users", Json::array()}});
}
Json authMe(App& app, Req& r) { return authInfo(app, r); }
void login(App&, Req&, Reply& w) { writeErr(w, apiErr(501, "not built yet")); }
void logout(App&, Req&, Reply& w) { writeErr(w, apiErr(501, "not built yet")); }
Json listUsers(App&, Req&) { throw apiErr(501, "not built yet"); }
Json createUser(App&, Req&) { throw apiErr(501, "not built yet"); }
Json updateUser(App&, Req&) { throw apiErr(501, "not built yet"); }
Json deleteUser(App&, Req&) { throw apiErr(501, "not built yet"); }
