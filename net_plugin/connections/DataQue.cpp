#include "net_plugin/connections/DataQue.h"

#include <algorithm>
#include <cstring>

namespace halyon {
namespace {

// Held bytes this few move to the front of the storage before every append.
constexpr std::size_t kCheapMove = std::size_t{16} * 1024;

// Tells the processor that this is a spin: the sibling thread of its core runs on meanwhile.
void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool DataQue::AppendData(const char* data, std::size_t count) {
  if (count > Capacity()) return true;
  if (count == 0) return false;
  std::size_t granted = 0;
  std::memcpy(PrepareAppend(count, count, granted), data, count);
  CommitAppend(count);
  return false;
}

char* DataQue::PrepareAppend(std::size_t least, std::size_t most, std::size_t& granted) {
  if (head_ > 0 && head_ >= size() && (size() <= kCheapMove || tail_ + least > storageSize_)) {
    // The held bytes move to the front when that costs no more than the room it frees (no more
    // bytes are moved than were taken), at once when they are few: a queue drained about as
    // fast as it fills then keeps reusing the first bytes of its storage, which the caches
    // still hold.
    std::memmove(storage_.get(), storage_.get() + head_, size());
    tail_ -= head_;
    head_ = 0;
  }
  if (tail_ + least > storageSize_) {
    // Growing copies the held bytes once; doubling keeps that below the bytes appended. At
    // twice the queue's limit the storage is never too small: the front was free to reuse.
    const std::size_t grown = std::max(size() + most, std::min(2 * storageSize_, 2 * kCapacity));
    std::unique_ptr<char[]> larger(new char[grown]);
    if (size() > 0) std::memcpy(larger.get(), storage_.get() + head_, size());
    tail_ -= head_;
    head_ = 0;
    storage_ = std::move(larger);
    storageSize_ = grown;
  }
  granted = std::min(most, storageSize_ - tail_);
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
  return findBytes(PeekData(size()), pattern, from);
}

long findBytes(std::string_view bytes, std::string_view pattern, std::size_t from) {
  if (from > bytes.size() || bytes.size() - from < pattern.size()) return -1;
  if (pattern.empty()) return static_cast<long>(from);
  const char* const begin = bytes.data();
  const char* const last = begin + bytes.size() - pattern.size();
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

void lockSpinningFirst(std::unique_lock<std::mutex>& lock) {
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (lock.try_lock()) return;
    pause();
  }
  lock.lock();
}

std::unique_lock<std::mutex> lockSpinningFirst(DataQue& queue) {
  std::unique_lock lock(queue.mutex, std::defer_lock);
  lockSpinningFirst(lock);
  return lock;
}

void DataQue::Clear() {
  if (size() == 0) return;
  dropped_ += size();
  head_ = tail_;
  ++changes_;
}

void DataQue::Release() {
  Clear();
  storage_.reset();
  storageSize_ = 0;
  head_ = 0;
  tail_ = 0;
}

}  // namespace halyon
