#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The bytes a connection received and nobody has taken yet, at most 5 MiB. The operations do
// not lock: callers hold `mutex` around every use, so that a search and the take it leads to
// are one step. `changed` is signalled after every change, under or after that lock, and
// carries the connection's data signal: waiters test their condition under the same lock, so
// no signal is lost between a test and a wait.
namespace halyon {

class DataQue {
 public:
  static constexpr std::size_t kCapacity = 0x500000;

  std::mutex mutex;
  std::condition_variable changed;

  std::size_t size() const { return bytes_.size() - head_; }
  // The room left.
  std::size_t Capacity() const { return kCapacity - size(); }
  // Counts every change, so a waiter can tell that something happened even when the size
  // came back to what it was.
  std::uint64_t changes() const { return changes_; }

  // Appends every byte: false. Refuses (true, nothing appended) when they do not fit.
  bool AppendData(const char* data, std::size_t count);
  // Copies the first `count` bytes into `out` (when given) and drops them when `remove` is
  // set: false. True, nothing done, when fewer bytes are held.
  bool GetData(std::string* out, std::size_t count, bool remove);
  // The offset of the first occurrence of `pattern`, or -1; an empty pattern is at 0.
  long FindData(std::string_view pattern) const;
  void Clear();

 private:
  // Bytes before head_ are taken; the storage is compacted when the taken part dominates.
  std::vector<char> bytes_;
  std::size_t head_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace halyon
