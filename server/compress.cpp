/*
 * Decides whether a finished JSON reply may go out gzipped and packs it in memory with zlib.
 * compressReply filters by kind and size, asks acceptsGzip about the request's header and puts
 * gzipText's output in place of the body. acceptsGzip splits the header into elements and leaves
 * their weights to qualityOf. gunzipText reverses gzipText and takes no part in the reply path.
 * The functions share no state; each packing or unpacking sets up and ends its own z_stream.
 */
#include "compress.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "http.h"
#include "text.h"

namespace {

// The q-value of one Accept-Encoding element ("gzip;q=0.5"); 1 without one,
// 0 for a malformed one.
double qualityOf(std::string_view params) {
  size_t pos = 0;
  while (pos < params.size()) {
    size_t semi = params.find(';', pos);
    std::string p = trimSpace(params.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    // The first q parameter decides; other parameters are passed over.
    if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      try {
        size_t used = 0;
        double q = std::stod(p.substr(2), &used);
        // stod stops at the first character it cannot use, so "0.5x" would pass as 0.5; only a
        // fully used text counts.
        return used == p.size() - 2 ? q : 0;
      } catch (const std::exception&) {
        return 0;
      }
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return 1;
}

}  // namespace

bool acceptsGzip(std::string_view header) {
  std::optional<double> gzip, any;
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    std::string_view el = header.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    size_t semi = el.find(';');
    std::string name = trimSpace(el.substr(0, semi));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    double q = semi == std::string_view::npos ? 1 : qualityOf(el.substr(semi + 1));
    // Of several gzip elements the highest weight wins.
    if (name == "gzip" || name == "x-gzip") gzip = std::max(gzip.value_or(0), q);
    else if (name == "*") any = q;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // A named gzip outranks "*": "gzip;q=0, *" gives 0 and 1, and the answer is no.
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

std::string gzipText(std::string_view in) {
  z_stream zs{};
  // 15 + 16: a gzip frame; level 6, zlib's default balance of speed and size.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: cannot start");
  }
  std::string out;
  // deflateBound is the largest size the result can take, so a single deflate call with Z_FINISH
  // is enough.
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: compression failed");
  return out;
}

std::string gunzipText(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("gzip: cannot start");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Input that is cut short ends here too: inflate reports an error once it can make no
    // progress, and the check after the loop throws.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: malformed data");
  return out;
}

void compressReply(const Req& r, Reply& w) {
  // Only the start is compared, so a charset after the type does not matter.
  if (w.stream || w.file || w.contentType.rfind("application/json", 0) != 0) return;
  // Set before the size test, because caches must keep the two forms apart even when this reply
  // goes out plain.
  w.setHeader("Vary", "Accept-Encoding");
  if (w.body.size() <= kGzipMinBytes || !acceptsGzip(r.header("Accept-Encoding"))) return;
  w.body = gzipText(w.body);
  w.setHeader("Content-Encoding", "gzip");
}
