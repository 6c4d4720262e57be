#pragma once
// The unqualified name of a type, at compile time, so that a hand-kept table of variant
// names can be checked against the variant itself (`names_match`).

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

namespace quillomare::core {

// "Foo" for `ns::Foo` (g++ and clang spell the type in __PRETTY_FUNCTION__ as "T = ns::Foo").
template <class T>
constexpr std::string_view type_name() {
    std::string_view f = __PRETTY_FUNCTION__;
    const auto start = f.find("T = ") + 4;
    auto end = f.find_first_of(";]", start);
    std::string_view full = f.substr(start, end - start);
    const auto colon = full.rfind("::");
    return colon == std::string_view::npos ? full : full.substr(colon + 2);
}

// Whether `names[i]` is the name of the variant's i-th alternative for every i.
template <class Variant, std::size_t N>
constexpr bool names_match(const std::array<std::string_view, N>& names) {
    if (N != std::variant_size_v<Variant>) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((names[I] == type_name<std::variant_alternative_t<I, Variant>>()) && ...);
    }(std::make_index_sequence<N>{});
}

}  // namespace quillomare::core
