// Gzip of JSON replies: a phone on the café's Wi-Fi polling the floor gets a
// tenth of the bytes. Only replies over kGzipMinBytes are compressed (below
// it the gzip frame costs more than it saves), only when the request
// accepts gzip, and never a streamed reply or a file (they keep what they
// send).
//
//   compressReply(r, w);   // after the handler, before the reply goes out
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct Req;
struct Reply;

inline constexpr size_t kGzipMinBytes = 1024;

// Whether an Accept-Encoding header value allows gzip ("gzip", "x-gzip" or
// "*", with a q-value above 0; a gzip;q=0 refuses it whatever "*" says).
bool acceptsGzip(std::string_view acceptEncoding);
// The gzip form of in, and back; both throw std::runtime_error on failure.
std::string gzipText(std::string_view in);
std::string gunzipText(std::string_view in);
// Compresses w's JSON body in place when r accepts gzip and the body is
// over kGzipMinBytes; every JSON reply says it varies by Accept-Encoding.
void compressReply(const Req& r, Reply& w);
