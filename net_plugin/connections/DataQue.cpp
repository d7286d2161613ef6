#include "net_plugin/connections/DataQue.h"

#include <algorithm>
#include <cstring>

namespace halyon {

bool DataQue::AppendData(const char* data, std::size_t count) {
  if (count > Capacity()) return true;
  if (count == 0) return false;
  std::memcpy(PrepareAppend(count), data, count);
  CommitAppend(count);
  return false;
}

char* DataQue::PrepareAppend(std::size_t count) {
  if (head_ == tail_) head_ = tail_ = 0;
  if (tail_ + count > storageSize_) {
    // Out of room at the end: first reuse what was taken at the front, then grow. Storage of up
    // to twice the queue's limit keeps the bytes moved no more than the bytes appended.
    if (head_ > 0) {
      std::memmove(storage_.get(), storage_.get() + head_, size());
      tail_ -= head_;
      head_ = 0;
    }
    if (tail_ + count > storageSize_) {
      const std::size_t grown =
          std::max(tail_ + count, std::min(2 * storageSize_, 2 * kCapacity));
      std::unique_ptr<char[]> larger(new char[grown]);
      if (tail_ > 0) std::memcpy(larger.get(), storage_.get(), tail_);
      storage_ = std::move(larger);
      storageSize_ = grown;
    }
  }
  return storage_.get() + tail_;
}

void DataQue::CommitAppend(std::size_t count) {
  if (count == 0) return;
  tail_ += count;
  ++changes_;
}

bool DataQue::GetData(std::string* out, std::size_t count, bool remove) {
  if (count > size()) return true;
  if (out != nullptr) out->assign(storage_.get() + head_, count);
  if (remove && count > 0) {
    head_ += count;
    dropped_ += count;
    ++changes_;
  }
  return false;
}

long DataQue::FindData(std::string_view pattern, std::size_t from) const {
  if (from > size() || size() - from < pattern.size()) return -1;
  if (pattern.empty()) return static_cast<long>(from);
  const char* const begin = storage_.get() + head_;
  const char* const last = storage_.get() + tail_ - pattern.size();
  for (const char* at = begin + from; at <= last;) {
    const auto* candidate = static_cast<const char*>(
        std::memchr(at, pattern.front(), static_cast<std::size_t>(last - at) + 1));
    if (candidate == nullptr) return -1;
    if (std::memcmp(candidate, pattern.data(), pattern.size()) == 0) return candidate - begin;
    at = candidate + 1;
  }
  return -1;
}

std::string_view DataQue::PeekData(std::size_t count) const {
  return std::string_view(storage_.get() + head_, std::min(count, size()));
}

void DataQue::Clear() {
  if (size() == 0) return;
  dropped_ += size();
  head_ = tail_;
  ++changes_;
}

}  // namespace halyon
