/*
 * Keeps a container value as an ordered list of typed byte streams, at most one per type. Add
 * replaces a stream of an existing type in its place and appends a new type at the end. Every
 * reader checks its index against GetCount, so an index out of range gives 0, no change or
 * kErrOutOfRange.
 */
#include "fmx/BinaryData.h"

#include <cstring>

namespace fmx {

int32 BinaryData::GetIndex(const QuadChar& type) const {
  for (std::size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].type == type) return static_cast<int32>(i);
  return -1;
}

uint32 BinaryData::GetTotalSize() const {
  uint32 total = 0;
  for (const auto& stream : streams_) total += static_cast<uint32>(stream.bytes.size());
  return total;
}

void BinaryData::GetType(int32 index, QuadChar& type) const {
  if (index >= 0 && index < GetCount()) type = streams_[index].type;
}

uint32 BinaryData::GetSize(int32 index) const {
  if (index < 0 || index >= GetCount()) return 0;
  return static_cast<uint32>(streams_[index].bytes.size());
}

ErrorCode BinaryData::GetData(int32 index, uint32 offset, uint32 amount, void* buffer) const {
  if (index < 0 || index >= GetCount() || (amount > 0 && !buffer)) return kErrOutOfRange;
  const auto& bytes = streams_[index].bytes;
  // Compares amount with what remains after offset instead of adding the two, so the sum cannot
  // wrap: with 10 bytes, offset 8 and amount 3, 3 > 2 fails.
  if (offset > bytes.size() || amount > bytes.size() - offset) return kErrOutOfRange;
  if (amount > 0) std::memcpy(buffer, bytes.data() + offset, amount);
  return kNoError;
}

ErrorCode BinaryData::Add(const QuadChar& type, uint32 size, const void* data) {
  if (size > 0 && !data) return kErrOutOfRange;
  const auto* begin = static_cast<const unsigned char*>(data);
  Stream stream{type, size > 0 ? std::vector<unsigned char>(begin, begin + size)
                               : std::vector<unsigned char>()};
  const int32 existing = GetIndex(type);
  if (existing >= 0)
    streams_[existing] = std::move(stream);
  else
    streams_.push_back(std::move(stream));
  return kNoError;
}

// Stream order counts: the same streams added in another order compare unequal.
bool BinaryData::operator==(const BinaryData& other) const {
  if (streams_.size() != other.streams_.size()) return false;
  for (std::size_t i = 0; i < streams_.size(); ++i)
    if (!(streams_[i].type == other.streams_[i].type) ||
        streams_[i].bytes != other.streams_[i].bytes)
      return false;
  return true;
}

}  // namespace fmx
