#pragma once

#include <memory>

#include "fmx/BinaryData.h"
#include "fmx/Data.h"
#include "fmx/DataVect.h"
#include "fmx/ExprEnv.h"
#include "fmx/FixPt.h"
#include "fmx/Text.h"

namespace fmx {

// An owning handle that starts out holding a new, empty value.
template <class T>
class UniquePtr {
 public:
  UniquePtr() : value_(std::make_unique<T>()) {}
  UniquePtr(UniquePtr&&) noexcept = default;
  UniquePtr& operator=(UniquePtr&&) noexcept = default;

  T* get() const { return value_.get(); }
  T* operator->() const { return value_.get(); }
  T& operator*() const { return *value_; }

 private:
  std::unique_ptr<T> value_;
};

using TextUniquePtr = UniquePtr<Text>;
using DataUniquePtr = UniquePtr<Data>;
using DataVectUniquePtr = UniquePtr<DataVect>;
using FixPtUniquePtr = UniquePtr<FixPt>;
using BinaryDataUniquePtr = UniquePtr<BinaryData>;
using LocaleUniquePtr = UniquePtr<Locale>;
using QuadCharUniquePtr = UniquePtr<QuadChar>;

// A calculation environment a plug-in makes for itself outside any function call, such as
// during an idle call: the host's default session and its current file. Like every call into
// the host it is used on the host's thread, and it must not outlive the host. Made while no
// host is installed, it evaluates nothing and answers kErrNoHost.
template <>
UniquePtr<ExprEnv>::UniquePtr();
using ExprEnvUniquePtr = UniquePtr<ExprEnv>;

}  // namespace fmx
