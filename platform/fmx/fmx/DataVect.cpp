/*
 * Reads of a missing parameter fall back to one shared, empty static value.
 */
#include "fmx/DataVect.h"

namespace fmx {

void DataVect::PopBack() {
  if (!values_.empty()) values_.pop_back();
}

const Data& DataVect::At(uint32 index) const {
  static const Data empty;
  return index < values_.size() ? values_[index] : empty;
}

}  // namespace fmx
