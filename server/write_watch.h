// Following every write of a database handle: the change hub (events.h)
// learns of each committed write, in commit order, with the tables it
// changed, and reads the state it left while no other write can begin.
//
//   setWriteWatch(db, std::make_shared<MyWatch>());   // before db is shared
//   auto w = writeWatchOf(db);                          // or null
#pragma once

#include <memory>
#include <string>
#include <vector>

class DB;
class Q;

// Told of every write of a handle, on the thread that holds the writer, so
// one write at a time and in the order they commit. None of its calls may
// throw.
class WriteWatch {
 public:
  virtual ~WriteWatch() = default;
  // A transaction began on the writer: nothing of it is written yet.
  virtual void began() = 0;
  // The write committed, having changed rows of these tables of the main
  // database (each named once; none when it changed nothing). q reads the
  // committed state on the writer, which is still held.
  virtual void committed(Q& q, const std::vector<std::string>& tables) = 0;
  // The transaction that began rolled back.
  virtual void abandoned() = 0;
  // The handle closes: nothing follows.
  virtual void closed() = 0;
};

// Sets the watch of db (kept until db is destroyed); before db is shared.
void setWriteWatch(DB& db, std::shared_ptr<WriteWatch> w);
// The watch of db, or null.
std::shared_ptr<WriteWatch> writeWatchOf(const DB& db);
