#pragma once
// A value or the reason it could not be had, used at every boundary of the
// bridge and the host instead of exceptions. A success holds its value and
// no failure; a failure holds its error and no value.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace brindle {

// A failure described for a person reading standard error: the error of
// the results that carry no error of their own.
struct Error {
  std::string message;
};

// Marks an error where a value of the same type could be meant
// (Result<std::string, std::string>): `return Failure{text};`.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure(E) -> Failure<E>;

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // NOLINTBEGIN(google-explicit-constructor): implicit by design, so that a
  // function returns its value or its error as it is.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
  template <class Same = E>
    requires(!std::is_same_v<Same, T>)
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  // NOLINTEND(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  // The value; only on a success.
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  // The error; only on a failure.
  [[nodiscard]] const E& error() const& { return std::get<1>(state_); }
  [[nodiscard]] E&& error() && { return std::get<1>(std::move(state_)); }
  // A failure with `error`; false on a success.
  [[nodiscard]] bool failed_with(const E& error) const { return !ok() && std::get<1>(state_) == error; }

 private:
  std::variant<T, E> state_;
};

// Success with nothing to give, or the error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  // NOLINTBEGIN(google-explicit-constructor)
  Result(E error) : error_(std::move(error)), failed_(true) {}
  Result(Failure<E> failure) : error_(std::move(failure.error)), failed_(true) {}
  // NOLINTEND(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !failed_; }
  // The error; only on a failure.
  [[nodiscard]] const E& error() const& { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace brindle
