// The request side of the program, all of it: the request and reply records
// (replies.h), the route table (router.h), the wrapper that takes the locks
// and authenticates (wrapper.h), the guard (guard.h) and the HTTP server
// (transport.h). A module includes the narrowest of them; only transport.cpp
// knows the HTTP library, and only for its small client.
//
//   Json listThings(Ctx& c) {                    // a wrapped handler (ctx.h)
//     int64_t limit = qInt(c.req, "limit", 200);
//     return H({{"items", ...}});
//   }
//   Router rt; rt.add("GET", "/api/things/{id}", Access::Login, listThings);
#pragma once

#include "guard.h"
#include "process_log.h"
#include "replies.h"
#include "router.h"
#include "transport.h"
#include "wrapper.h"
