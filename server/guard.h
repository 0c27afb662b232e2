// The checks every /api/ request passes before its route runs: where it
// comes from (Host, Sec-Fetch-Site, Origin) and, for a write, that it
// carries JSON.
#pragma once

#include "replies.h"

// Host / Sec-Fetch-Site / Origin checks for /api/ paths; false after writing
// the 403.
bool guardOK(const Req& r, Reply& w);
// Every write but a streamed upload carries JSON: Content-Type
// application/json, else 415 and false.
bool jsonTypeOK(const Req& r, Reply& w);
