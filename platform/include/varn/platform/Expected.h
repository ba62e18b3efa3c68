// A value or the reason there is none, for outcomes a caller branches on: a refused share, an
// unsafe webhook target, a frame that cannot be made. Failures the caller cannot go on past are
// thrown instead (see Error.h). The surface is C++23's std::expected, so the type can give way to
// it once the compiler has it:
//
//   Expected<Frame, FrameRefusal> frame(...);
//   if (!result) return refuse(result.error());
//   use(*result);
//   auto size = frame(...).transform([](const Frame& f) { return f.bytes.size(); });
//
// A value type; as thread-safe as T and E. value() on a failure throws BadExpectedAccess<E>.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace varn {

// The failure side of an Expected, so that `return Unexpected(code);` reads as what it is.
template <class E>
class Unexpected {
public:
    constexpr explicit Unexpected(E error) : error_(std::move(error)) {}

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

    // Not declared constexpr: clang rejects that for an error type whose own == is not, and a
    // defaulted comparison is constexpr by itself wherever it can be.
    friend bool operator==(const Unexpected&, const Unexpected&) = default;

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Thrown by value() when there is no value: a programming error, as with std::expected.
template <class E>
class BadExpectedAccess : public std::exception {
public:
    explicit BadExpectedAccess(E error) : error_(std::move(error)) {}
    const char* what() const noexcept override { return "Expected holds no value"; }
    const E& error() const noexcept { return error_; }

private:
    E error_;
};

template <class T, class E>
class Expected;

namespace detail {
template <class X>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<Expected<T, E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
    static_assert(!std::is_void_v<E> && !std::is_reference_v<T> && !std::is_reference_v<E>);

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = Unexpected<E>;

    constexpr Expected() requires(std::is_void_v<T> || std::is_default_constructible_v<T>)
        : state_(std::in_place_index<0>) {}
    // The requires-clause keeps Expected itself out; clang-tidy 14 reads only enable_if there.
    // NOLINTBEGIN(bugprone-forwarding-reference-overload)
    template <class U = T>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&> &&
             !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>) constexpr Expected(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    // NOLINTEND(bugprone-forwarding-reference-overload)
    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr Expected(const Unexpected<G>& failure)
        : state_(std::in_place_index<1>, failure.error()) {}
    template <class G>
    requires std::is_constructible_v<E, G&&>
    constexpr Expected(Unexpected<G>&& failure)
        : state_(std::in_place_index<1>, std::move(failure).error()) {}

    constexpr bool has_value() const noexcept { return state_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // The value; throws BadExpectedAccess<E> when there is none.
    constexpr decltype(auto) value() const& {
        check();
        if constexpr (!std::is_void_v<T>) return std::get<0>(state_);
    }
    constexpr decltype(auto) value() & {
        check();
        if constexpr (!std::is_void_v<T>) return std::get<0>(state_);
    }
    constexpr decltype(auto) value() && {
        check();
        if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(state_));
    }
    // Unchecked access, as with std::expected: the caller has tested has_value().
    template <class U = T>
    requires(!std::is_void_v<U>) constexpr const U& operator*() const& noexcept {
        return *std::get_if<0>(&state_);
    }
    template <class U = T>
    requires(!std::is_void_v<U>) constexpr U& operator*() & noexcept {
        return *std::get_if<0>(&state_);
    }
    template <class U = T>
    requires(!std::is_void_v<U>) constexpr U&& operator*() && noexcept {
        return std::move(*std::get_if<0>(&state_));
    }
    template <class U = T>
    requires(!std::is_void_v<U>) constexpr const U* operator->() const noexcept {
        return std::get_if<0>(&state_);
    }
    template <class U = T>
    requires(!std::is_void_v<U>) constexpr U* operator->() noexcept {
        return std::get_if<0>(&state_);
    }
    // The failure; only valid when has_value() is false.
    constexpr const E& error() const& noexcept { return std::get_if<1>(&state_)->error(); }
    constexpr E& error() & noexcept { return std::get_if<1>(&state_)->error(); }
    constexpr E&& error() && noexcept { return std::move(std::get_if<1>(&state_)->error()); }

    template <class U>
    requires(!std::is_void_v<T>) constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    requires(!std::is_void_v<T>) constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(value) -> Expected<U, E>: the next step that can fail; a failure passes through.
    template <class F>
    constexpr auto and_then(F&& f) const& {
        return andThen(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return andThen(std::move(*this), std::forward<F>(f));
    }
    // f(value) -> U: maps the value; a failure passes through.
    template <class F>
    constexpr auto transform(F&& f) const& {
        return transformValue(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return transformValue(std::move(*this), std::forward<F>(f));
    }
    // f(error) -> Expected<T, G>: recovers from (or replaces) a failure; a value passes through.
    template <class F>
    constexpr auto or_else(F&& f) const& {
        return orElse(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) && {
        return orElse(std::move(*this), std::forward<F>(f));
    }
    // f(error) -> G: maps the failure; a value passes through.
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        return transformError(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform_error(F&& f) && {
        return transformError(std::move(*this), std::forward<F>(f));
    }

    friend constexpr bool operator==(const Expected& a, const Expected& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a.has_value()) return a.error() == b.error();
        if constexpr (std::is_void_v<T>) {
            return true;
        } else {
            return *a == *b;
        }
    }
    template <class U>
    requires(!std::is_void_v<T> && !detail::IsExpected<U>::value) friend constexpr bool operator==(
        const Expected& a, const U& value) {
        return a.has_value() && *a == value;
    }
    template <class G>
    friend constexpr bool operator==(const Expected& a, const Unexpected<G>& failure) {
        return !a.has_value() && a.error() == failure.error();
    }

private:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    constexpr void check() const {
        if (!has_value()) throw BadExpectedAccess<E>(error());
    }

    template <class Self, class F>
    static constexpr auto andThen(Self&& self, F&& f) {
        if constexpr (std::is_void_v<T>) {
            using Next = std::remove_cvref_t<std::invoke_result_t<F>>;
            if (self.has_value()) return std::invoke(std::forward<F>(f));
            return Next(Unexpected<E>(std::forward<Self>(self).error()));
        } else {
            using Next =
                std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
            static_assert(detail::IsExpected<Next>::value, "and_then needs a step that can fail");
            if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
            return Next(Unexpected<E>(std::forward<Self>(self).error()));
        }
    }

    template <class Self, class F>
    static constexpr auto transformValue(Self&& self, F&& f) {
        if constexpr (std::is_void_v<T>) {
            using U = std::remove_cv_t<std::invoke_result_t<F>>;
            if (!self.has_value())
                return Expected<U, E>(Unexpected<E>(std::forward<Self>(self).error()));
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f));
                return Expected<U, E>();
            } else {
                return Expected<U, E>(std::invoke(std::forward<F>(f)));
            }
        } else {
            using U =
                std::remove_cv_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
            if (!self.has_value())
                return Expected<U, E>(Unexpected<E>(std::forward<Self>(self).error()));
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f), *std::forward<Self>(self));
                return Expected<U, E>();
            } else {
                return Expected<U, E>(std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
            }
        }
    }

    template <class Self, class F>
    static constexpr auto orElse(Self&& self, F&& f) {
        using Next = std::remove_cvref_t<
            std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
        static_assert(detail::IsExpected<Next>::value, "or_else needs a step that can fail");
        if (!self.has_value())
            return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
        if constexpr (std::is_void_v<T>) {
            return Next();
        } else {
            return Next(*std::forward<Self>(self));
        }
    }

    template <class Self, class F>
    static constexpr auto transformError(Self&& self, F&& f) {
        using G =
            std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
        if (!self.has_value()) {
            return Expected<T, G>(
                Unexpected<G>(std::invoke(std::forward<F>(f), std::forward<Self>(self).error())));
        }
        if constexpr (std::is_void_v<T>) {
            return Expected<T, G>();
        } else {
            return Expected<T, G>(*std::forward<Self>(self));
        }
    }

    std::variant<Stored, Unexpected<E>> state_;
};

}  // namespace varn
