// Result<T, E>: the value of an operation or its expected failure (a text by default).
// Failures that callers are meant to show or log travel as values; exceptions are kept for broken
// invariants. Any thread may use it; it owns what it holds.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace till {

// Wraps a failure so that Result<std::string> can tell a value from a failure.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
inline Failure<std::string> fail(const char* e) { return {std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  template <class U, class = std::enable_if_t<std::is_constructible_v<E, U>>>
  Result(Failure<U> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that has no value: success or a failure.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U, class = std::enable_if_t<std::is_constructible_v<E, U>>>
  Result(Failure<U> f) : failed_(true), error_(E(std::move(f.error))) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Result<void>;

}  // namespace till
