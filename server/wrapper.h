// The wrapper around a handler of the route table: the shared hold of
// App::mu, authentication, the administrator check, the transaction of a
// write and what runs after its commit, the gate of heavy reads and the
// two steps of a staged route.
//
//   if (r.route) runWrapped(app, *r.route, r, w);
#pragma once

#include <chrono>
#include <functional>

#include "router.h"

// Runs fn on a thread of lower scheduling priority (lowerThreadPriority)
// and waits for it; what fn throws is thrown here. Heavy reads and backups
// give way to the short requests when the processor is busy.
void runLowPriority(const std::function<void()>& fn);

// How long a request waits for its shared hold of App::mu (a restore's swap
// holds everybody back) before it is answered 503 kBusy, and the
// Retry-After every 503 carries, in seconds.
inline constexpr std::chrono::milliseconds kHoldWait{1500};
inline constexpr int kRetryAfterSec = 1;

// Runs a wrapped handler: the shared hold of mu, authentication, the
// administrator check, and for every method but GET the write lock and one
// transaction around the handler; then the reply, or the error mapping.
// A staged route's first step runs on a read snapshot before the write lock
// is taken. A request that waits longer than kHoldWait for its shared hold
// (a restore swapping the file) is answered 503 with Retry-After.
void runWrapped(App& app, const handlerFunc& fn, Access access, Req& r, Reply& w);
void runWrapped(App& app, const Route& rt, Req& r, Reply& w);
