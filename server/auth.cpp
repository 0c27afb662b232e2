#include "auth.h"

#include "app.h"
#include "http.h"

// Until accounts and login exist every caller works anonymously.
std::optional<User> authenticate(App&, const Req&) { return std::nullopt; }
