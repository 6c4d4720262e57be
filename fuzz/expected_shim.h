// Force-included when the fuzz target is compiled by a clang whose C++ library headers
// do not offer std::expected to it (clang 14 with libstdc++ 12): the small part of
// std::expected the code base uses. Never part of the product build.
#pragma once

#include <expected>

#ifndef __cpp_lib_expected
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks a value as an error, so that expected can tell it from a result even when T and E are the
// same type.
template <class E>
class unexpected {
public:
    template <class G = E>
    constexpr explicit unexpected(G&& e) : e_(std::forward<G>(e)) {}
    constexpr E& error() & { return e_; }
    constexpr const E& error() const& { return e_; }
    constexpr E&& error() && { return std::move(e_); }

private:
    E e_;
};
// The constructor's G says nothing about E, so this guide supplies it:
// unexpected(std::string("x")) becomes unexpected<std::string>.
template <class E>
unexpected(E) -> unexpected<E>;

// Index 0 of the variant is the value, index 1 the error. Access goes by index and not by type,
// which keeps T equal to E possible.
template <class T, class E>
class expected {
public:
    constexpr expected() : v_(std::in_place_index<0>) {}
    // The constraints leave copies and wrapped errors to the other constructors.
    template <class U = T>
        requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
                 !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>> && std::is_constructible_v<T, U>)
    constexpr expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    // Converts the error on the way: an unexpected<const char*> can fill an expected whose E is
    // std::string.
    template <class G>
    constexpr expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    constexpr bool has_value() const { return v_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }
    // std::get checks the index, so reading the value of an error throws std::bad_variant_access.
    constexpr T& operator*() & { return std::get<0>(v_); }
    constexpr const T& operator*() const& { return std::get<0>(v_); }
    constexpr T* operator->() { return &std::get<0>(v_); }
    constexpr const T* operator->() const { return &std::get<0>(v_); }
    constexpr T& value() & { return std::get<0>(v_); }
    constexpr E& error() & { return std::get<1>(v_); }
    constexpr const E& error() const& { return std::get<1>(v_); }
    constexpr E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success carries nothing, so monostate stands at index 0 and a default-constructed object is a
// success.
template <class E>
class expected<void, E> {
public:
    constexpr expected() = default;
    template <class G>
    constexpr expected(unexpected<G> u) : e_(std::in_place_index<1>, std::move(u).error()) {}
    constexpr bool has_value() const { return e_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr E& error() & { return std::get<1>(e_); }
    constexpr const E& error() const& { return std::get<1>(e_); }

private:
    std::variant<std::monostate, E> e_;
};

}  // namespace std
#endif
