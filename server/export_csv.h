// The CSV export of the reports: bills (with the refunds of voided ones),
// expenses, customers, products and stations of a range, with Jalali dates,
// in UTF-8 with a byte-order mark for spreadsheets.
#pragma once

#include <string>
#include <string_view>

#include "json.h"

class Ctx;

// The CSV field as a spreadsheet reads it back: quoted when it holds a comma,
// a quote, a line break, begins with white space or is exactly "\.", and a
// text that begins like a formula (=, +, -, @, tab, carriage return) gets a
// leading apostrophe so that it stays text.
std::string csvText(std::string_view s);

// GET /api/reports/export: the CSV is written whole to a temporary file in
// the request's snapshot, then sent from the file with no lock or connection
// held.
Json exportReport(Ctx& c);
