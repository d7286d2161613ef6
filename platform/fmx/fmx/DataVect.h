#pragma once

#include <vector>

#include "fmx/Data.h"

namespace fmx {

// The parameters of an external function, in order.
class DataVect {
 public:
  uint32 Size() const { return static_cast<uint32>(values_.size()); }
  bool IsEmpty() const { return values_.empty(); }
  void Clear() { values_.clear(); }
  void PushBack(const Data& value) { values_.push_back(value); }
  void PopBack();

  // An index out of range reads as an empty value rather than past the end.
  const Data& At(uint32 index) const;
  const Text& AtAsText(uint32 index) const { return At(index).GetAsText(); }
  const FixPt& AtAsNumber(uint32 index) const { return At(index).GetAsNumber(); }
  bool AtAsBoolean(uint32 index) const { return At(index).GetAsBoolean(); }
  const BinaryData& AtAsBinaryData(uint32 index) const { return At(index).GetBinaryData(); }

 private:
  std::vector<Data> values_;
};

}  // namespace fmx
