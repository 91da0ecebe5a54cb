/*
 * Walks chains of errors from the outermost message to the innermost cause, either to join their
 * messages or to compare them.
 */
#include "core/error.hpp"

namespace nuv {

std::string error_to_string(const Error& error) {
    std::string text = error.message();
    for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
        text += ": ";
        text += cause->message();
    }
    return text;
}

bool operator==(const Error& a, const Error& b) {
    const Error* x = &a;
    const Error* y = &b;
    while (x != nullptr && y != nullptr) {
        if (x->message() != y->message()) return false;
        x = x->cause();
        y = y->cause();
    }
    // Equal only if both chains ended together, leaving two null pointers.
    return x == y;
}

}  // namespace nuv
