// Catching the failure a test expects: runs a body and returns the exception of type E it
// throws. A body that throws nothing, or something else, records a test failure and gives no
// value, so `EXPECT_EQ(codeOf<X>(...), X::Code::y)` fails cleanly instead of dereferencing.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <typeinfo>
#include <utility>

namespace varn::testing {

template <class E, class Body>
std::optional<E> failureOf(Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected " << typeid(E).name() << ", got " << typeid(other).name() << ": "
                      << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected " << typeid(E).name() << ", nothing was thrown";
    return std::nullopt;
}

// The code() of the E that `body` throws.
template <class E, class Body>
auto codeOf(Body&& body) -> std::optional<std::remove_cvref_t<decltype(std::declval<E>().code())>> {
    if (auto failure = failureOf<E>(std::forward<Body>(body))) return failure->code();
    return std::nullopt;
}

}  // namespace varn::testing
