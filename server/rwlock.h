// A reader/writer lock whose waiting writer holds back new readers.
//
//   RwLock mu;
//   { std::shared_lock hold(mu); ... }   // every request
//   { std::unique_lock swap(mu); ... }   // the rare exclusive hold
//
// glibc's std::shared_mutex lets new readers in while a writer waits, so a
// steady stream of short reads (browsers polling the floor) can keep the
// writer out for ever. Here a waiting writer closes the door to readers
// that arrive after it; the readers inside finish, the writer runs, then
// everybody waiting goes on.
//
// Not re-entrant: a thread that holds it shared must not take it shared
// again, because a writer waiting in between would block the second hold
// while waiting for the first one to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  bool try_lock();
  // Waits at most d; a writer that gives up opens the door to readers again.
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& d) {
    return lockUntil(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  }
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  template <class Rep, class Period>
  bool try_lock_shared_for(const std::chrono::duration<Rep, Period>& d) {
    return lockSharedUntil(std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  }
  void unlock_shared();

 private:
  bool lockUntil(std::chrono::steady_clock::time_point until);
  bool lockSharedUntil(std::chrono::steady_clock::time_point until);

  std::mutex m_;
  std::condition_variable readersCv_;
  std::condition_variable writersCv_;
  int readers_ = 0;         // shared holds
  int writersWaiting_ = 0;  // threads inside lock() not yet holding it
  bool writer_ = false;     // the exclusive hold is taken
};
