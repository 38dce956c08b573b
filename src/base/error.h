// Failures travel as values to the outermost step, which reports them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvix {

struct Error {
  std::string text;
  int sys = 0;  // the operating system's error number, 0 when none
};

// Success, or the error that stopped a step. A caller that drops one gets a
// warning; dropping one on purpose takes a cast to void and a word why.
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  // Only of a failure.
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value, or the error that stopped a step from giving one.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  // Only of a failure.
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace orvix
