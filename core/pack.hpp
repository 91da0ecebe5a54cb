#pragma once
// A pack: a fixed list of values of different types, reached by position (the fields of a record's
// description, the arguments and the commands of a module's signatures).
//
// A plain aggregate in place of std::tuple: descriptions and signatures are constant data seen by every unit
// that includes their headers, hundreds of them; each std::tuple cost the compiler megabytes and tens of
// milliseconds for its constructors' constraints in every such unit, where a pack costs next to nothing.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace nuv {

namespace pack_detail {
template <std::size_t I, class T>
struct PackSlot {
    T value;
};
template <class Positions, class... T>
struct PackSlots;
template <std::size_t... I, class... T>
struct PackSlots<std::index_sequence<I...>, T...> : PackSlot<I, T>... {};

template <std::size_t I, class T>
constexpr const T& slot_value(const PackSlot<I, T>& slot) noexcept {
    return slot.value;
}
}  // namespace pack_detail

template <class... T>
struct Pack : pack_detail::PackSlots<std::index_sequence_for<T...>, T...> {
    static constexpr std::size_t size = sizeof...(T);

    // For structured bindings.
    template <std::size_t I>
    constexpr const auto& get() const noexcept {
        return pack_detail::slot_value<I>(*this);
    }
};

template <class... T>
constexpr Pack<T...> make_pack(T... values) {
    return Pack<T...>{{{values}...}};
}

// Value I of the pack.
template <std::size_t I, class... T>
constexpr const auto& pack_at(const Pack<T...>& pack) noexcept {
    return pack_detail::slot_value<I>(pack);
}

// The type of value I of the pack type `P`.
template <std::size_t I, class P>
using pack_element_t = std::remove_cvref_t<decltype(pack_at<I>(std::declval<const P&>()))>;

// fn(value 0, value 1, …).
template <class Fn, class... T>
constexpr decltype(auto) apply_pack(Fn&& fn, const Pack<T...>& pack) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        return std::forward<Fn>(fn)(pack_at<I>(pack)...);
    }(std::index_sequence_for<T...>{});
}

// The values of `a`, then those of `b`.
template <class... A, class... B>
constexpr Pack<A..., B...> concat_packs(const Pack<A...>& a, const Pack<B...>& b) {
    return apply_pack(
        [&](const A&... x) { return apply_pack([&](const B&... y) { return make_pack(x..., y...); }, b); }, a);
}

}  // namespace nuv

template <class... T>
struct std::tuple_size<nuv::Pack<T...>> : std::integral_constant<std::size_t, sizeof...(T)> {};
template <std::size_t I, class... T>
struct std::tuple_element<I, nuv::Pack<T...>> {
    using type = const nuv::pack_element_t<I, nuv::Pack<T...>>;
};
