// Text helpers with no JSON, HTTP or SQL in them: message formats, cutting
// and trimming by Unicode characters, phone numbers, day keys, strict number
// parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Fills the one %d of a message format with n:
//   withInt("حذف تعرفه #%d", 7) == "حذف تعرفه #7"
std::string withInt(std::string_view format, int64_t n);

// Trims white space around s and keeps at most n Unicode characters (code
// points, never bytes). Every free text from a request passes through here.
std::string trimCut(std::string_view s, size_t n);
std::string trimSpace(std::string_view s);
// Number of Unicode code points in s.
size_t utf8Length(std::string_view s);

// Mobile number normalisation: digits (Latin, Persian, Arabic-Indic) and '+'
// kept, +98 / 0098 / 98 9… (12 digits) / bare 10-digit 9… forms turned into 0…
std::string normPhone(std::string_view s);

// The local calendar day of a Unix-millisecond instant as yyyymmdd.
int64_t dayKey(int64_t ms);

// Strict decimal parsing of a whole text; nullopt when it does not parse.
std::optional<int64_t> parseInt64(std::string_view s);
std::optional<double> parseDouble(std::string_view s);

// Lowercase hexadecimal of bytes.
std::string toHex(const unsigned char* p, size_t n);
