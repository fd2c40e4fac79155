#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

// For the few calls whose callers report the system's reason for a failure: the value (or, for
// an action, just success) or the error code (errno) of the step that failed. Read like
// std::optional; error() is 0 on success. Look-ups whose callers need no reason give a plain
// std::optional, single-cause actions a bool.
namespace orv::platform {

struct Failure {
    int error = 0;
};

namespace detail {
// A failure always names a cause, even when the failing step left errno at 0.
inline int NonZeroError(int error) { return error != 0 ? error : EIO; }
}  // namespace detail

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(detail::NonZeroError(failure.error)) {}

    explicit operator bool() const { return value_.has_value(); }
    bool has_value() const { return value_.has_value(); }
    int error() const { return error_; }

    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    int error_ = 0;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure failure) : error_(detail::NonZeroError(failure.error)) {}

    explicit operator bool() const { return error_ == 0; }
    int error() const { return error_; }

private:
    int error_ = 0;
};

// The system's text for an error code.
std::string ErrorText(int code);

}  // namespace orv::platform
