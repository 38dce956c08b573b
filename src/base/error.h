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

// An error or none.
using Status = std::optional<Error>;

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace orvix
