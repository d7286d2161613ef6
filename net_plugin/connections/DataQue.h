#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The bytes a connection received and nobody has taken yet, at most 5 MiB. The operations do
// not lock: callers hold `mutex` around every use, so that a search and the take it leads to
// are one step. `changed` is signalled after every change, under or after that lock, and
// carries the connection's data signal: waiters test their condition under the same lock, so
// no signal is lost between a test and a wait.
//
// One thread at a time appends (the one whose turn it is to read the connection's socket). It
// may read from the socket straight into the queue: PrepareAppend, under the lock, gives it
// room at the end that no other operation reads, moves or drops, so it fills that room without
// the lock and publishes what it filled with CommitAppend, under the lock again.
namespace halyon {

class DataQue {
 public:
  static constexpr std::size_t kCapacity = 0x500000;

  std::mutex mutex;
  std::condition_variable changed;

  std::size_t size() const { return tail_ - head_; }
  // The room left.
  std::size_t Capacity() const { return kCapacity - size(); }
  // Counts every change, so a waiter can tell that something happened even when the size
  // came back to what it was.
  std::uint64_t changes() const { return changes_; }

  // Appends every byte: false. Refuses (true, nothing appended) when they do not fit.
  bool AppendData(const char* data, std::size_t count);
  // Room after the last byte held, for the appending thread, valid until its CommitAppend: at
  // least `least` and at most `most` bytes (both at most Capacity(), least <= most). Its size
  // goes to `granted`. Room already at the end is handed out as it is when it is enough, so a
  // reader that asks for much and gets little moves no bytes for it.
  char* PrepareAppend(std::size_t least, std::size_t most, std::size_t& granted);
  // Appends the first `count` bytes of the room PrepareAppend gave.
  void CommitAppend(std::size_t count);
  // Copies the first `count` bytes into `out` (when given) and drops them when `remove` is
  // set: false. True, nothing done, when fewer bytes are held.
  bool GetData(std::string* out, std::size_t count, bool remove);
  // The offset of the first occurrence of `pattern` that starts at or after `from`, or -1; an
  // empty pattern is at `from` (when that many bytes are held).
  long FindData(std::string_view pattern, std::size_t from = 0) const;
  // The first `count` bytes (at most size()) where they lie: valid until the next change.
  std::string_view PeekData(std::size_t count) const;
  // Counts the bytes ever dropped from the front (taken or cleared): while it stands still,
  // an offset into the queue keeps naming the same byte, so a search can go on from there.
  std::uint64_t dropped() const { return dropped_; }
  void Clear();
  // Clears and gives the storage back; for a queue that no room is being filled in any more.
  void Release();

 private:
  // The held bytes are storage_[head_, tail_). Only appending moves tail_, compacts or grows
  // the storage; taking and clearing only move head_, so room being filled stays put.
  // Left uninitialised: an idle connection's room costs no memory until bytes arrive in it.
  std::unique_ptr<char[]> storage_;
  std::size_t storageSize_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t dropped_ = 0;
};

// The offset of the first occurrence of `pattern` in `bytes` that starts at or after `from`, or
// -1; an empty pattern is at `from` (when `bytes` are that long). The search of a queue.
long findBytes(std::string_view bytes, std::string_view pattern, std::size_t from = 0);

// Takes the queue's lock, trying a moment before sleeping for it: it is held for short steps
// only, and a thread that sleeps on it waits far longer for its wake-up than for the step.
void lockSpinningFirst(std::unique_lock<std::mutex>& lock);
std::unique_lock<std::mutex> lockSpinningFirst(DataQue& queue);

}  // namespace halyon
