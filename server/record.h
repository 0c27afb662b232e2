// Mapping between a record struct and its table, written once per record:
// the same list of columns drives the SELECT column list, the row scan, the
// INSERT and the UPDATE, so a column cannot be added to one and forgotten in
// another, and a scan cannot read a column at the wrong position.
//
//   const Table<Station> kStations("stations", {
//       key("id", &Station::ID),
//       field("name", &Station::Name),
//       field("sort", &Station::Sort, Col::kNoUpdate),   // changed only by reorder
//   }, {"deleted"});                                      // columns not mapped
//
//   q.queryRow(kStations.select("WHERE id=? AND deleted=0"), {id}, kStations.scanner());
//   s.ID = kStations.insert(q, s);
//   kStations.update(q, s);      // UPDATE ... WHERE id=?, returns rows changed
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db.h"

namespace Col {
enum Flags : unsigned {
  kAll = 0,
  kNoInsert = 1,  // not written by insert (the database gives it a value)
  kNoUpdate = 2,  // not written by update (changes through its own path)
  kKey = kNoInsert | kNoUpdate | 4,
  kReadOnly = kNoInsert | kNoUpdate,
  kComputed = kReadOnly | 8,  // an SQL expression, not a column of the table
};
}  // namespace Col

template <class T>
struct Column {
  std::string name;  // column name, or the expression of a computed column
  unsigned flags = Col::kAll;
  std::function<void(Row&, int, T&)> read;
  std::function<Arg(const T&)> write;  // null for columns never written
};

namespace record_detail {
inline void readInto(Row& r, int i, int64_t& v) { v = r.i64(i); }
inline void readInto(Row& r, int i, int& v) { v = r.i32(i); }
inline void readInto(Row& r, int i, double& v) { v = r.dbl(i); }
inline void readInto(Row& r, int i, bool& v) { v = r.b(i); }
inline void readInto(Row& r, int i, std::string& v) { v = r.str(i); }
}  // namespace record_detail

// A column stored as the member as it is.
template <class T, class M>
Column<T> field(std::string name, M T::*m, unsigned flags = Col::kAll) {
  return Column<T>{std::move(name), flags, [m](Row& r, int i, T& v) { record_detail::readInto(r, i, v.*m); },
                   [m](const T& v) { return Arg(v.*m); }};
}

// The row id: read, never written.
template <class T>
Column<T> key(std::string name, int64_t T::*m) {
  return field(std::move(name), m, Col::kKey);
}

// A column with its own conversion (JSON text, derived flags).
template <class T>
Column<T> custom(std::string name, std::function<void(Row&, int, T&)> read, std::function<Arg(const T&)> write,
                 unsigned flags = Col::kAll) {
  if (!write) flags |= Col::kReadOnly;
  return Column<T>{std::move(name), flags, std::move(read), std::move(write)};
}

// A value the SELECT computes from an expression.
template <class T, class M>
Column<T> computed(std::string expr, M T::*m) {
  return Column<T>{std::move(expr), Col::kComputed, [m](Row& r, int i, T& v) { record_detail::readInto(r, i, v.*m); },
                   nullptr};
}

template <class T>
class Table {
 public:
  // unmapped: the table's columns no field stands for (soft-delete flags,
  // creation instants written as extras); a test holds the two lists
  // together against the schema.
  Table(std::string table, std::vector<Column<T>> cols, std::vector<std::string> unmapped = {},
        std::function<void(T&)> finish = nullptr)
      : table_(std::move(table)), cols_(std::move(cols)), unmapped_(std::move(unmapped)), finish_(std::move(finish)) {
    for (size_t i = 0; i < cols_.size(); ++i) {
      if (i) list_ += ',';
      list_ += cols_[i].name;
    }
  }

  const std::string& name() const { return table_; }
  const std::vector<Column<T>>& columns() const { return cols_; }
  const std::vector<std::string>& unmapped() const { return unmapped_; }
  // "id,name,…" in scan order.
  const std::string& cols() const { return list_; }
  // "SELECT <cols> FROM <table> <rest>"
  std::string select(std::string_view rest) const {
    std::string s = "SELECT " + list_ + " FROM " + table_;
    if (!rest.empty()) {
      s += ' ';
      s += rest;
    }
    return s;
  }

  T scan(Row& r) const {
    T v{};
    for (size_t i = 0; i < cols_.size(); ++i) cols_[i].read(r, static_cast<int>(i), v);
    if (finish_) finish_(v);
    return v;
  }
  auto scanner() const {
    return [this](Row& r) { return scan(r); };
  }

  // Inserts every insertable column plus the extras; returns the new id.
  int64_t insert(Q& q, const T& v, const std::vector<std::pair<std::string, Arg>>& extra = {}) const {
    std::string names, marks;
    Args args;
    auto add = [&](const std::string& n, Arg a) {
      if (!names.empty()) {
        names += ',';
        marks += ',';
      }
      names += n;
      marks += '?';
      args.push_back(std::move(a));
    };
    for (const auto& c : cols_)
      if (!(c.flags & Col::kNoInsert)) add(c.name, c.write(v));
    for (const auto& [n, a] : extra) add(n, a);
    return q.exec("INSERT INTO " + table_ + "(" + names + ") VALUES(" + marks + ")", args).lastInsertId;
  }

  // Writes every updatable column of the row with the record's key, where
  // the condition (e.g. "deleted=0") also holds; returns the rows changed.
  int64_t update(Q& q, const T& v, std::string_view also = "") const {
    std::string sets;
    Args args;
    const Column<T>* keyCol = nullptr;
    for (const auto& c : cols_) {
      if ((c.flags & Col::kKey) == Col::kKey) keyCol = &c;
      if (c.flags & Col::kNoUpdate) continue;
      if (!sets.empty()) sets += ", ";
      sets += c.name + "=?";
      args.push_back(c.write(v));
    }
    args.push_back(keyCol->write(v));
    std::string sql = "UPDATE " + table_ + " SET " + sets + " WHERE " + keyCol->name + "=?";
    if (!also.empty()) {
      sql += " AND ";
      sql += also;
    }
    return q.exec(sql, args).rowsAffected;
  }

 private:
  std::string table_;
  std::vector<Column<T>> cols_;
  std::vector<std::string> unmapped_;
  std::function<void(T&)> finish_;
  std::string list_;
};
