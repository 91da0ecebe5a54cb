#pragma once
// The fields of a record's description: a fixed list of values of different types, reached by position.
//
// A plain aggregate in place of std::tuple: a description is seen by every unit that includes its header, and
// the protocol's headers hold hundreds of them; each std::tuple of fields cost the compiler megabytes and tens
// of milliseconds for its constructors' constraints in every such unit, where this costs next to nothing.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace nuv::json {

namespace detail {
template <std::size_t I, class T>
struct FieldSlot {
    T value;
};
template <class Positions, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};

template <std::size_t I, class T>
constexpr const T& slot_value(const FieldSlot<I, T>& slot) noexcept {
    return slot.value;
}
}  // namespace detail

template <class... F>
struct Fields : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
    static constexpr std::size_t size = sizeof...(F);

    // For structured bindings.
    template <std::size_t I>
    constexpr const auto& get() const noexcept {
        return detail::slot_value<I>(*this);
    }
};

template <class... F>
constexpr Fields<F...> make_fields(F... fields) {
    return Fields<F...>{{{fields}...}};
}

// Field I of the list.
template <std::size_t I, class... F>
constexpr const auto& field_at(const Fields<F...>& fields) noexcept {
    return detail::slot_value<I>(fields);
}

// The type of field I of the list `L`.
template <std::size_t I, class L>
using field_type_t = std::remove_cvref_t<decltype(field_at<I>(std::declval<const L&>()))>;

// fn(field 0, field 1, …).
template <class Fn, class... F>
constexpr decltype(auto) apply_fields(Fn&& fn, const Fields<F...>& fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        return std::forward<Fn>(fn)(field_at<I>(fields)...);
    }(std::index_sequence_for<F...>{});
}

}  // namespace nuv::json

template <class... F>
struct std::tuple_size<nuv::json::Fields<F...>> : std::integral_constant<std::size_t, sizeof...(F)> {};
template <std::size_t I, class... F>
struct std::tuple_element<I, nuv::json::Fields<F...>> {
    using type = const nuv::json::field_type_t<I, nuv::json::Fields<F...>>;
};
