/*
 * Works on text byte by byte to trim, cut, count, normalise and convert it, by the rules of UTF-8
 * and without the C++ locale. Trimming and cutting share one path: trimCut trims through
 * trimSpace, which steps over white space with isSpaceAt, and then counts characters as utf8Length
 * does. The number parsers report bad input as nullopt rather than by throwing. Nothing is kept
 * between calls.
 */
#include "text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "jalali.h"
#include "platform.h"


// Tests for a white space character starting at byte i, which must be below s.size(); len is set
// only when the answer is true.
static bool isSpaceAt(std::string_view s, size_t i, size_t& len) {
  unsigned char c = s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
    len = 1;
    return true;
  }
  // U+0085, U+00A0 (2 bytes); U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
  // U+205F, U+3000 (3 bytes): the Unicode white space set.
  if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 ||
                                        static_cast<unsigned char>(s[i + 1]) == 0xA0)) {
    len = 2;
    return true;
  }
  if (i + 2 < s.size()) {
    unsigned char b = s[i + 1], d = s[i + 2];
    bool sp = (c == 0xE1 && b == 0x9A && d == 0x80) ||
              (c == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) ||
              (c == 0xE2 && b == 0x81 && d == 0x9F) || (c == 0xE3 && b == 0x80 && d == 0x80);
    if (sp) {
      len = 3;
      return true;
    }
  }
  return false;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, len = 0;
  while (b < s.size() && isSpaceAt(s, b, len)) b += len;
  size_t e = s.size();
  // Walk back to the last non-space character.
  size_t last = b;
  // The scan goes forward because a step backwards could land inside a multi-byte character, whose
  // later bytes, such as 0xA0, mean nothing alone. For "  a b " b is 2 and last ends at 5, giving
  // "a b".
  for (size_t i = b; i < e;) {
    if (isSpaceAt(s, i, len)) {
      i += len;
    } else {
      unsigned char c = s[i];
      size_t step = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      i += step;
      // A sequence cut off at the end of the text would step past e.
      last = std::min(i, e);
    }
  }
  return std::string(s.substr(b, last - b));
}

std::string withInt(std::string_view format, int64_t n) {
  std::string out(format);
  if (auto at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

size_t utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trimCut(std::string_view s, size_t n) {
  std::string t = trimSpace(s);
  size_t count = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      // Cuts where character n + 1 starts, so the last one kept has all its bytes: with n = 2,
      // four two-byte letters are cut at byte 4.
      if (count == n) return t.substr(0, i);
      ++count;
    }
  }
  return t;
}

std::string normPhone(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= '0' && c <= '9') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '+') {
      out += '+';
      ++i;
    } else if (c < 0x80) {
      ++i;
    } else {
      // Decode one UTF-8 sequence; invalid bytes are skipped one at a time.
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (len == 1 || i + len > s.size()) {
        ++i;
        continue;
      }
      // The mask leaves the lead byte's payload bits. For DB B5 that is 0x1B, then 0x1B << 6 |
      // 0x35 = 0x6F5, the Persian digit 5.
      uint32_t cp = c & (0x7F >> len);
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (d & 0x3F);
      }
      if (!ok) {
        // Only the lead byte is dropped, so a digit right after a broken sequence is still read.
        ++i;
        continue;
      }
      if (cp >= 0x06F0 && cp <= 0x06F9) out += static_cast<char>('0' + (cp - 0x06F0));
      else if (cp >= 0x0660 && cp <= 0x0669) out += static_cast<char>('0' + (cp - 0x0660));
      i += len;
    }
  }
  if (out.rfind("+98", 0) == 0) return "0" + out.substr(3);
  if (out.rfind("0098", 0) == 0) return "0" + out.substr(4);
  if (out.size() == 12 && out.rfind("989", 0) == 0) return "0" + out.substr(2);  // 98 without + or 00
  if (out.size() == 10 && out[0] == '9') return "0" + out;
  return out;
}

int64_t dayKey(int64_t ms) {
  // Floor division so instants before 1970 still land on the right day.
  time_t secs = static_cast<time_t>(floorSecs(ms));
  struct tm tm = localTm(secs);
  // tm_year counts from 1900 and tm_mon from 0: 124, 2, 5 gives 20240305. Later days have larger
  // keys.
  return (tm.tm_year + 1900) * 10000LL + (tm.tm_mon + 1) * 100LL + tm.tm_mday;
}

std::optional<int64_t> parseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t start = (s[0] == '+') ? 1 : 0;  // a leading plus is accepted, as by most parsers
  // Without this "+-5" would parse as -5, since from_chars takes a minus itself.
  if (start == 1 && (s.size() == 1 || s[1] == '-')) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parseDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || t.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  // Underflow may also set ERANGE, but its tiny or zero result is kept.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

std::string toHex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = d[p[i] >> 4];
    out[2 * i + 1] = d[p[i] & 15];
  }
  return out;
}
