#pragma once

#include <string>
#include <vector>

#include "fmx/FixPt.h"
#include "fmx/Types.h"

namespace fmx {

// A container value: streams of bytes, each under a four-character type.
class BinaryData {
 public:
  int32 GetCount() const { return static_cast<int32>(streams_.size()); }
  // The index of the stream of that type, or -1.
  int32 GetIndex(const QuadChar& type) const;
  uint32 GetTotalSize() const;
  void GetType(int32 index, QuadChar& type) const;
  // 0 for an index out of range.
  uint32 GetSize(int32 index) const;
  // Copies `amount` bytes from `offset` of stream `index`; kErrOutOfRange when the stream
  // does not hold them.
  ErrorCode GetData(int32 index, uint32 offset, uint32 amount, void* buffer) const;
  // Adds a stream; a second stream of the same type replaces the first.
  ErrorCode Add(const QuadChar& type, uint32 size, const void* data);
  void RemoveAll() { streams_.clear(); }

  bool operator==(const BinaryData& other) const;

 private:
  struct Stream {
    QuadChar type;
    std::vector<unsigned char> bytes;
  };
  std::vector<Stream> streams_;
};

}  // namespace fmx
