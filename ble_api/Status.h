#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ble_api/Errors.h"

namespace ble {

// The outcome of a role operation: a code and, where the table text is not precise enough,
// a message of its own. The facade turns it into the last error.
struct Status {
  std::int64_t code = Errors::kNoError;
  std::optional<std::string> message;

  static Status ok() { return {}; }
  static Status error(std::int64_t code) { return {code, std::nullopt}; }
  static Status error(std::int64_t code, std::string message) { return {code, std::move(message)}; }
  bool isOk() const { return code == Errors::kNoError; }
};

// A value or the reason there is none.
template <class T, class E>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const E& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

// What a value-returning role operation answers.
using TextResult = Result<std::string, Status>;

}  // namespace ble
