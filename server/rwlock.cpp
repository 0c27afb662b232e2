/*
 * Guards the reader count, the waiting writers and the writer flag with m_, and lets threads sleep
 * on one of two condition variables until these allow entry. lock() counts itself as waiting
 * before it sleeps, which shuts out new readers; the unlock calls wake those who may go next.
 */
#include "rwlock.h"

void RwLock::lock() {
  std::unique_lock lk(m_);
  ++writersWaiting_;
  writersCv_.wait(lk, [&] { return !writer_ && readers_ == 0; });
  --writersWaiting_;
  writer_ = true;
}

bool RwLock::try_lock() {
  std::lock_guard lk(m_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

bool RwLock::lockUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lk(m_);
  ++writersWaiting_;
  bool got = writersCv_.wait_until(lk, until, [&] { return !writer_ && readers_ == 0; });
  --writersWaiting_;
  if (got) {
    writer_ = true;
    return true;
  }
  // The readers held back by this wait go on.
  lk.unlock();
  readersCv_.notify_all();
  // The wake-up of another waiting writer may have been spent on this one just as it timed out, so
  // it is passed on.
  writersCv_.notify_one();
  return false;
}

void RwLock::unlock() {
  {
    std::lock_guard lk(m_);
    writer_ = false;
  }
  // Another writer that waits goes first; readers check for it themselves.
  writersCv_.notify_one();
  readersCv_.notify_all();
}

void RwLock::lock_shared() {
  std::unique_lock lk(m_);
  readersCv_.wait(lk, [&] { return !writer_ && writersWaiting_ == 0; });
  ++readers_;
}

bool RwLock::try_lock_shared() {
  std::lock_guard lk(m_);
  if (writer_ || writersWaiting_ > 0) return false;
  ++readers_;
  return true;
}

bool RwLock::lockSharedUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lk(m_);
  if (!readersCv_.wait_until(lk, until, [&] { return !writer_ && writersWaiting_ == 0; })) return false;
  ++readers_;
  return true;
}

void RwLock::unlock_shared() {
  bool last;
  {
    std::lock_guard lk(m_);
    last = --readers_ == 0;
  }
  // Going from 2 holds to 1 wakes nobody, since a writer needs readers_ at 0.
  if (last) writersCv_.notify_one();
}
