#include "net_plugin/connections/DataQue.h"

#include <cstring>

namespace halyon {

bool DataQue::AppendData(const char* data, std::size_t count) {
  if (count > Capacity()) return true;
  if (count == 0) return false;
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  bytes_.insert(bytes_.end(), data, data + count);
  ++changes_;
  return false;
}

bool DataQue::GetData(std::string* out, std::size_t count, bool remove) {
  if (count > size()) return true;
  if (out != nullptr) out->assign(bytes_.data() + head_, count);
  if (remove && count > 0) {
    head_ += count;
    if (head_ == bytes_.size()) {
      bytes_.clear();
      head_ = 0;
    }
    ++changes_;
  }
  return false;
}

long DataQue::FindData(std::string_view pattern) const {
  if (pattern.empty()) return 0;
  if (size() < pattern.size()) return -1;
  const char* const begin = bytes_.data() + head_;
  const char* const last = bytes_.data() + bytes_.size() - pattern.size();
  for (const char* at = begin; at <= last;) {
    const auto* candidate = static_cast<const char*>(
        std::memchr(at, pattern.front(), static_cast<std::size_t>(last - at) + 1));
    if (candidate == nullptr) return -1;
    if (std::memcmp(candidate, pattern.data(), pattern.size()) == 0) return candidate - begin;
    at = candidate + 1;
  }
  return -1;
}

void DataQue::Clear() {
  if (size() == 0) return;
  bytes_.clear();
  head_ = 0;
  ++changes_;
}

}  // namespace halyon
