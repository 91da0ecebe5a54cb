#pragma once
// Errors are values: one user-facing message and an optional chain of causes.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace nuv {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    const std::string& message() const noexcept { return message_; }
    // The next error of the chain, or nullptr at its end.
    const Error* cause() const noexcept { return cause_.get(); }

    // Returns a new error whose message is `message` and whose cause is this error.
    Error wrap(std::string message) const& { return Error(std::move(message), *this); }
    Error wrap(std::string message) && { return Error(std::move(message), std::move(*this)); }

    friend bool operator==(const Error& a, const Error& b);

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Returns an unexpected value holding an error with `message`, for `return fail("...")`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The message, then each cause preceded by ": ".
std::string error_to_string(const Error& error);

}  // namespace nuv

// Propagation: `auto value = NUV_TRY(expression);` takes the value of an expected, or returns its error from
// the enclosing function (whose error type it must convert to); `NUV_TRY(expression);` does the same for an
// expected without a value. Not in coroutines, which return by `co_return`.
#define NUV_TRY(...)                                                                            \
    ({                                                                                          \
        auto&& nuv_try_result_ = (__VA_ARGS__);                                                 \
        if (!nuv_try_result_) return ::std::unexpected(::std::move(nuv_try_result_).error()); \
        *::std::move(nuv_try_result_);                                                          \
    })
