#include "export_csv.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "app.h"
#include "ctx.h"
#include "db.h"
#include "replies.h"
#include "jalali.h"
#include "platform.h"
#include "reports.h"
#include "summary.h"
#include "tempfile.h"
#include "text.h"

std::string csvText(std::string_view s) {
  std::string v;
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r')) {
    v = "'";
  }
  v.append(s);
  bool quote = v.find_first_of(",\"\r\n") != std::string::npos || v == "\\." ||
               (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\n' || v[0] == '\v' || v[0] == '\f' ||
                               v[0] == '\r'));
  if (!quote) return v;
  std::string out = "\"";
  for (char ch : v) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

namespace {

// Appends one record to a buffer: fields joined by commas, ended by a line
// feed.
class CsvRecord {
 public:
  explicit CsvRecord(std::string& out) : out_(out) {}
  ~CsvRecord() { out_ += '\n'; }
  CsvRecord& text(std::string_view s) {
    sep();
    out_ += csvText(s);
    return *this;
  }
  CsvRecord& num(int64_t n) {
    sep();
    out_ += std::to_string(n);
    return *this;
  }
  // A value that is already a finished field (a decimal number).
  CsvRecord& raw(std::string_view s) {
    sep();
    out_ += s;
    return *this;
  }

 private:
  void sep() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;
};

void headerRow(std::string& out, const std::vector<const char*>& names) {
  CsvRecord rec(out);
  for (const char* n : names) rec.text(n);
}

const char* const kBom = "\xEF\xBB\xBF";

// seconds / 3600 with two decimals, rounded half away from zero: 5400 → "1.50".
std::string hoursText(int64_t seconds) {
  bool neg = seconds < 0;
  uint64_t s = neg ? uint64_t(0) - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  uint64_t hundredths = (s * 100 + 1800) / 3600;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", neg && hundredths ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100), static_cast<unsigned long long>(hundredths % 100));
  return buf;
}

const char* billType(const std::string& t) {
  if (t == "session") return "بازی";
  if (t == "direct") return "بوفه";
  return "";
}

// The type and status cells of a refund line.
const char* const kRefundText = "برگشت وجه";

const char* billStatus(const std::string& s) {
  if (s == "paid") return "پرداخت\u200Cشده";
  if (s == "credit") return "نسیه";
  if (s == "open") return "باز";
  if (s == "void") return "باطل";
  return "";
}

// A kind of export read row by row from one query. Rows of a range come in
// creation order (the order of their ids), the order of the range's index,
// so the database never sorts a year of rows before the first is sent.
struct StreamedKind {
  const char* sql;
  bool ranged;  // binds from, to
  std::vector<const char*> header;
  void (*row)(Row& r, std::string& out);
};

// Bills, and the refunds of voided bills on their own lines (the bill's
// number, the refund's instant, its negative amount as paid). Both arms
// come in creation order from their own index and are merged, not sorted;
// the refunds are picked from the range's payments inside payments_range,
// whose rows hold the kind, so the table is read for refunds only.
const StreamedKind kBillsKind{
    "SELECT b.id,b.created_at,b.type,b.station_name,COALESCE(c.name,''),COALESCE(c.phone,''),b.played_seconds,"
    "b.game_amount,b.buffet_amount,b.service_amount,b.discount,b.rounding,b.total,b.paid,b.credit,b.status "
    "FROM bills b LEFT JOIN customers c ON c.id=b.customer_id WHERE b.created_at>=?1 AND b.created_at<=?2 "
    "UNION ALL "
    "SELECT p.bill_id,p.created_at,'refund',b.station_name,COALESCE(c.name,''),COALESCE(c.phone,''),0,0,0,0,0,0,0,"
    "p.amount,0,'refund' FROM payments p INDEXED BY payments_range JOIN bills b ON b.id=p.bill_id LEFT JOIN customers c "
    "ON c.id=b.customer_id "
    "WHERE p.kind='refund' AND p.created_at>=?1 AND p.created_at<=?2 "
    "ORDER BY 2, 1",
    true,
    {"شماره", "تاریخ", "نوع", "ایستگاه", "مشتری", "موبایل", "دقیقه بازی", "هزینه بازی", "بوفه", "خدمات", "تخفیف",
     "گرد کردن", "جمع کل", "پرداختی", "نسیه", "مانده", "وضعیت"},
    [](Row& r, std::string& out) {
      CsvRecord rec(out);
      if (r.str(15) == kRefundKind) {
        rec.num(r.i64(0)).text(jalaliString(r.i64(1))).text(kRefundText).text(r.str(3)).text(r.str(4));
        rec.text(r.str(5));
        for (int col = 6; col <= 12; ++col) rec.text("");
        rec.num(r.i64(13)).text("").text("").text(kRefundText);
        return;
      }
      rec.num(r.i64(0)).text(jalaliString(r.i64(1))).text(billType(r.str(2))).text(r.str(3)).text(r.str(4));
      rec.text(r.str(5)).num(r.i64(6) / 60);
      for (int col = 7; col <= 14; ++col) rec.num(r.i64(col));
      rec.num(r.i64(12) - r.i64(13) - r.i64(14)).text(billStatus(r.str(15)));
    }};

const StreamedKind kExpensesKind{
    "SELECT created_at,title,category,method_name,amount,note FROM expenses "
    "WHERE deleted=0 AND created_at>=? AND created_at<=? ORDER BY created_at, id",
    true,
    {"تاریخ", "عنوان", "دسته", "روش پرداخت", "مبلغ", "توضیحات"},
    [](Row& r, std::string& out) {
      CsvRecord(out).text(jalaliString(r.i64(0))).text(r.str(1)).text(r.str(2)).text(r.str(3)).num(r.i64(4)).text(
          r.str(5));
    }};

// Every customer that is not deleted, whatever the range, with the
// statistics kept on the customer (distinct days of bills that are not void,
// their total, the newest).
const StreamedKind kCustomersKind{
    "SELECT name, phone, visits, spent, wallet, debt, last_visit FROM customers WHERE deleted=0 "
    "ORDER BY spent DESC, id",
    false,
    {"نام", "موبایل", "تعداد مراجعه", "جمع خرید", "کیف پول", "بدهی", "آخرین مراجعه"},
    [](Row& r, std::string& out) {
      CsvRecord(out).text(r.str(0)).text(r.str(1)).num(r.i64(2)).num(r.i64(3)).num(r.i64(4)).num(r.i64(5)).text(
          r.i64(6) > 0 ? jalaliString(r.i64(6)) : "");
    }};

// The file is written in parts of about this size.
constexpr size_t kChunkBytes = 64u << 10;

}  // namespace

Json exportReport(Ctx& c) {
  if (!c.readTx) throw std::logic_error("export outside a read transaction");
  Range rg = rangeOf(c.req, c.now);
  std::string kind = c.req.queryParam("kind").value_or("");
  if (kind != "expenses" && kind != "products" && kind != "stations" && kind != "customers") kind = "bills";

  // The whole file is written while the snapshot is held, then sent once
  // the connection and the locks are given back: a client that reads
  // slowly holds nothing but its file.
  TempFile tmp(c.app.dataDir, "export-");
  {
    OutFile out(tmp.path, OutFile::Truncate);
    std::string buf = kBom;
    auto flush = [&](bool force) {
      if (!force && buf.size() < kChunkBytes) return;
      out.write(buf.data(), buf.size());
      buf.clear();
    };
    if (kind == "products" || kind == "stations") {
      // A few hundred rows at most.
      Report rep = buildReport(c.q, rg.from, rg.to, c.settings(), c.now);
      if (kind == "products") {
        headerRow(buf, {"کالا", "نوع", "تعداد فروش", "مبلغ فروش", "سود"});
        for (const auto& p : rep.products) CsvRecord(buf).text(p.Name).text(p.Kind).num(p.Qty).num(p.Revenue).num(p.Profit);
      } else {
        headerRow(buf, {"ایستگاه", "تعداد بازی", "ساعت بازی", "درآمد"});
        for (const auto& s : rep.stations) CsvRecord(buf).text(s.Name).num(s.Sessions).raw(hoursText(s.Seconds)).num(s.Revenue);
      }
    } else {
      const StreamedKind& k = kind == "expenses" ? kExpensesKind : kind == "customers" ? kCustomersKind : kBillsKind;
      headerRow(buf, k.header);
      Cursor rows(*c.readTx, k.sql, k.ranged ? Args{rg.from, rg.to} : Args{});
      while (rows.next()) {
        k.row(rows.row(), buf);
        flush(false);
      }
    }
    flush(true);
    out.close();
  }
  // A file made for this request alone: no part of an earlier one, and no
  // "not modified".
  for (const char* h : {"Range", "If-Range", "If-None-Match", "If-Modified-Since"}) c.req.headers.erase(h);
  c.replyFile(tmp.release(), "text/csv; charset=utf-8", /*temporary=*/true);
  c.setHeader("Cache-Control", "no-store");
  c.setHeader("Content-Disposition",
              "attachment; filename=\"zarvo-" + kind + "-" + std::to_string(dayKey(c.now)) + ".csv\"");
  return nullptr;
}
