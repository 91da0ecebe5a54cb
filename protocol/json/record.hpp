#pragma once
// Declarative record mapping.
//
// A record is described once, next to its type, by a function found through argument-dependent lookup:
//
//   struct ServiceInfo { std::optional<std::string> version; std::uint32_t protocol_version; ... };
//   constexpr auto json_describe(const ServiceInfo*) {
//       return json::record<ServiceInfo>("ServiceInfo",
//           json::field("version", &ServiceInfo::version),          // optional member: null when absent
//           json::field("protocol_version", &ServiceInfo::protocol_version), ...);
//   }
//
// From that description come the writer, the object-form and array-form readers and the conversion to a Value.
// Name-only enumerations (json::names) and tagged enumerations over a type derived from std::variant
// (json::adjacent, json::internal, json::external) are described the same way. A type whose JSON form follows
// rules of its own specializes json::Codec<T> instead (see codec.hpp for what a codec provides).

#include <array>
#include <concepts>
#include <cstring>
#include <map>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/pack.hpp"
#include "protocol/json/codec.hpp"

namespace nuv::json {

// ---------------------------------------------------------------------------------------------------------------
// Fields

enum class Presence : std::uint8_t {
    Required,    // must be given; always written
    Nullable,    // optional: absent when missing or null; written as null when absent
    SkipAbsent,  // optional: absent when missing or null; left out when absent
    SkipEmpty,   // list, text or map: empty when missing; left out when empty
    WhenTrue,    // flag: false when missing; written only when true
    Default,     // the field's own default when missing; always written
    SkipDefault, // the field's own default when missing; left out when it holds that default
};

struct NoDefault {};
// Marks a field that is left out when it holds its default `inner`.
template <class D>
struct SkipWhenDefault {
    D inner;
};
template <class V>
struct ValueDefault {
    V value;
};
template <class F>
struct FnDefault {
    F fn;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
// A map keyed by text.
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};

template <class Owner, class M, class D = NoDefault>
struct Field {
    using owner_type = Owner;
    using member_type = M;

    std::string_view key;
    M Owner::*member;
    Presence presence;
    std::string_view integer_expectation{};  // names an integer field's width in errors ("usize")
    D def{};
    bool null_is_nan = false;     // a float field that reads null as not-a-number
    bool may_end_array = false;   // an optional field that the array form may leave off at its end

    // Left out of the written object when absent (an optional member).
    constexpr Field skip_absent() const {
        static_assert(is_optional<M>::value, "skip_absent is for optional members");
        Field f = *this;
        f.presence = Presence::SkipAbsent;
        return f;
    }
    // Left out when empty; empty when missing.
    constexpr Field skip_empty() const {
        Field f = *this;
        f.presence = Presence::SkipEmpty;
        return f;
    }
    // Written only when true; false when missing.
    constexpr Field when_true() const {
        static_assert(std::is_same_v<M, bool>, "when_true is for flags");
        Field f = *this;
        f.presence = Presence::WhenTrue;
        return f;
    }
    // The member type's own empty value when missing.
    constexpr Field or_default() const {
        Field f = *this;
        f.presence = Presence::Default;
        return f;
    }
    // `value` when missing (a literal: a number, a flag, a text).
    template <class V>
    constexpr Field<Owner, M, ValueDefault<V>> or_default(V value) const {
        return {key, member, Presence::Default, integer_expectation, {value}, null_is_nan, may_end_array};
    }
    // fn() when missing.
    template <class F>
        requires std::is_invocable_v<F>
    constexpr Field<Owner, M, FnDefault<F>> or_else(F fn) const {
        return {key, member, Presence::Default, integer_expectation, {fn}, null_is_nan, may_end_array};
    }
    // A float field that is written as null when not finite reads null back as not-a-number, so what the
    // writer puts down can always be read again.
    constexpr Field null_as_nan() const {
        static_assert(std::is_same_v<M, double>, "null_as_nan is for 64-bit float members");
        Field f = *this;
        f.null_is_nan = true;
        return f;
    }
    // An optional field that the array form may leave off when no later element is given (none then).
    constexpr Field optional_at_end() const {
        static_assert(is_optional<M>::value, "optional_at_end is for optional members");
        Field f = *this;
        f.may_end_array = true;
        return f;
    }
    // Left out when it holds its default (set by or_default), which it takes when missing.
    constexpr Field<Owner, M, SkipWhenDefault<D>> skip_default() const {
        static_assert(std::equality_comparable<M>, "skip_default compares the member with its default");
        return {key, member, Presence::SkipDefault, integer_expectation, {def}, null_is_nan, may_end_array};
    }
    // Names the width of an integer field in errors ("usize" for a size count).
    constexpr Field expect(std::string_view name) const {
        Field f = *this;
        f.integer_expectation = name;
        return f;
    }

    M missing_value() const { return default_of(def); }
    template <class X>
    static M default_of(const X& d) {
        if constexpr (std::is_same_v<X, NoDefault>) return M{};
        else if constexpr (requires { d.inner; }) return default_of(d.inner);
        else if constexpr (requires { d.fn(); }) return M(d.fn());
        else return M(d.value);
    }
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member) {
    return {key, member, is_optional<M>::value ? Presence::Nullable : Presence::Required};
}

// ---------------------------------------------------------------------------------------------------------------
// Descriptions

template <class T, class... F>
struct RecordDesc {
    std::string_view name;
    bool struct_variant;
    Pack<F...> fields;
    T (*record_default)() = nullptr;
    bool deny_unknown = false;
    bool objects_only = false;

    // Read only from an object: the array form is refused.
    constexpr RecordDesc no_array_form() const {
        RecordDesc d = *this;
        d.objects_only = true;
        return d;
    }

    // A member that names no field is refused ("unknown field `x`, expected …") instead of passed over.
    constexpr RecordDesc deny_unknown_fields() const {
        RecordDesc d = *this;
        d.deny_unknown = true;
        return d;
    }
    // Every field without a default of its own takes its value from `make()` when missing.
    constexpr RecordDesc with_default(T (*make)()) const {
        RecordDesc d = *this;
        d.record_default = make;
        return d;
    }
    std::string expecting() const {
        return std::string(struct_variant ? "struct variant " : "struct ") + std::string(name);
    }
};

template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
    return {name, false, make_pack(fields...)};
}
// The record of one alternative of a tagged enumeration, named "Enum::Variant".
template <class T, class... F>
constexpr RecordDesc<T, F...> struct_variant(std::string_view name, F... fields) {
    return {name, true, make_pack(fields...)};
}

// A further name that the reader takes for alternative `index`; the writer always writes the main name. Error
// texts list it right after the main name, or right before it.
struct Alias {
    std::string_view name;
    std::size_t index = 0;
    bool before = false;
};
inline constexpr std::size_t MAX_ALIASES = 4;

// Name-only enumeration: its enumerators are 0 … N-1 in declaration order, each written as its name.
template <class E, std::size_t N>
struct NamesDesc {
    std::string_view name;
    std::array<std::string_view, N> names;
    std::array<Alias, MAX_ALIASES> aliases{};
    std::size_t alias_count = 0;
    bool numbers = false;  // an enumerator may also be given by its order number

    // Also reads `alias` as enumerator `index`.
    constexpr NamesDesc alias(std::string_view alias, std::size_t index, bool listed_before = false) const {
        NamesDesc d = *this;
        d.aliases[d.alias_count++] = Alias{alias, index, listed_before};
        return d;
    }
    // Also reads an enumerator from its order number.
    constexpr NamesDesc order_numbers() const {
        NamesDesc d = *this;
        d.numbers = true;
        return d;
    }
};

template <class E, class... S>
constexpr NamesDesc<E, sizeof...(S)> names(std::string_view name, S... names) {
    return {name, {std::string_view(names)...}};
}

enum class Tagging : std::uint8_t {
    Adjacent,  // {"tag": name, "content": payload}; an alternative without payload writes the tag alone
    Internal,  // {"tag": name, fields...}; the tag may stand anywhere
    External,  // {name: payload}; an alternative without payload as its name
};

template <class V, std::size_t N>
struct TaggedDesc {
    std::string_view name;
    Tagging tagging;
    std::string_view tag;
    std::string_view content;
    std::array<std::string_view, N> names;
    std::array<Alias, MAX_ALIASES> aliases{};
    std::size_t alias_count = 0;
    // Where an alternative may be named by its order number instead of its name.
    bool numbers_in_objects = false;
    bool numbers_in_arrays = false;
    bool numbers_from_values = false;  // also in the interface's arguments, not only in text

    // Also reads `alias` as alternative `index`.
    constexpr TaggedDesc alias(std::string_view alias, std::size_t index, bool listed_before = false) const {
        TaggedDesc d = *this;
        d.aliases[d.alias_count++] = Alias{alias, index, listed_before};
        return d;
    }
    // In the array form, from any source.
    constexpr TaggedDesc order_numbers_in_arrays() const {
        TaggedDesc d = *this;
        d.numbers_in_arrays = d.numbers_from_values = true;
        return d;
    }
    // In both forms, from JSON text only.
    constexpr TaggedDesc order_numbers_from_text() const {
        TaggedDesc d = *this;
        d.numbers_in_objects = d.numbers_in_arrays = true;
        return d;
    }
    // In both forms, from every source.
    constexpr TaggedDesc order_numbers() const {
        TaggedDesc d = *this;
        d.numbers_in_objects = d.numbers_in_arrays = d.numbers_from_values = true;
        return d;
    }
    std::string expecting() const {
        switch (tagging) {
            case Tagging::Adjacent: return "adjacently tagged enum " + std::string(name);
            case Tagging::Internal: return "internally tagged enum " + std::string(name);
            case Tagging::External: break;
        }
        return "enum " + std::string(name);
    }
};

template <class... A>
std::variant<A...> variant_base_of(const std::variant<A...>&);
template <class V>
using variant_base_t = decltype(variant_base_of(std::declval<const V&>()));

template <class V, class... S>
constexpr TaggedDesc<V, sizeof...(S)> adjacent(std::string_view name, std::string_view tag, std::string_view content,
                                               S... names) {
    static_assert(sizeof...(S) == std::variant_size_v<variant_base_t<V>>, "one name per alternative");
    return {name, Tagging::Adjacent, tag, content, {std::string_view(names)...}};
}
template <class V, class... S>
constexpr TaggedDesc<V, sizeof...(S)> internal(std::string_view name, std::string_view tag, S... names) {
    static_assert(sizeof...(S) == std::variant_size_v<variant_base_t<V>>, "one name per alternative");
    return {name, Tagging::Internal, tag, {}, {std::string_view(names)...}};
}
template <class V, class... S>
constexpr TaggedDesc<V, sizeof...(S)> external(std::string_view name, S... names) {
    static_assert(sizeof...(S) == std::variant_size_v<variant_base_t<V>>, "one name per alternative");
    return {name, Tagging::External, {}, {}, {std::string_view(names)...}};
}

// The description of T, found by argument-dependent lookup of json_describe(const T*).
template <class T>
concept Described = requires { json_describe(static_cast<const T*>(nullptr)); };

template <class T>
inline constexpr auto description_of = json_describe(static_cast<const T*>(nullptr));

template <class D>
struct is_record_desc : std::false_type {};
template <class T, class... F>
struct is_record_desc<RecordDesc<T, F...>> : std::true_type {};
template <class D>
struct is_names_desc : std::false_type {};
template <class E, std::size_t N>
struct is_names_desc<NamesDesc<E, N>> : std::true_type {};
template <class D>
struct is_tagged_desc : std::false_type {};
template <class V, std::size_t N>
struct is_tagged_desc<TaggedDesc<V, N>> : std::true_type {};

template <class T>
concept DescribedRecord = Described<T> && is_record_desc<std::remove_cvref_t<decltype(description_of<T>)>>::value;
template <class T>
concept DescribedNames = Described<T> && is_names_desc<std::remove_cvref_t<decltype(description_of<T>)>>::value;
template <class T>
concept DescribedTagged = Described<T> && is_tagged_desc<std::remove_cvref_t<decltype(description_of<T>)>>::value;

// An alternative without payload: an empty type that is not a described record.
template <class T>
concept UnitAlternative = std::is_empty_v<T> && !DescribedRecord<T>;

// ---------------------------------------------------------------------------------------------------------------
// Codecs compiled once
//
// The codec of a described record or tagged enumeration is a template: every unit that reads or writes the type
// would compile it again, with the codecs of everything the type holds. A type listed in NUV_JSON_EXTERN_CODECS
// (in its header, after its description, outside any namespace) gets the codec CompiledCodec<T> instead, whose
// functions are only declared here: one unit of the type's family compiles them (NUV_JSON_COMPILE_CODECS, in
// compiled.hpp) and every other unit calls them. The description stays where it is, constexpr, for all to read.
//
//   NUV_JSON_EXTERN_CODECS(protocol::Root, protocol::Entry)     in protocol/documents.hpp
//   NUV_JSON_COMPILE_CODECS(protocol::Root, protocol::Entry)    in protocol/codecs/documents.cpp

template <class T>
inline constexpr bool compiled_once = false;

struct DomNode;  // text.hpp

template <class T>
struct CompiledCodec {
    static bool read(ValueNode v, T& out, Reader& r);
    static bool read(DomNode v, T& out, Reader& r);
    static void write(std::string& out, const T& x);
    static std::size_t size_estimate(const T& x);
    static Value to_value(const T& x);
    static std::string expecting();

    // A record's parts, for the tagged enumerations that hold it (as RecordCodec has them).
    static bool read_object(ValueNode v, T& out, Reader& r, std::string_view skip = {})
        requires DescribedRecord<T>;
    static bool read_object(DomNode v, T& out, Reader& r, std::string_view skip = {})
        requires DescribedRecord<T>;
    static bool read_elements(ValueNode v, T& out, Reader& r, std::size_t skip = 0)
        requires DescribedRecord<T>;
    static bool read_elements(DomNode v, T& out, Reader& r, std::size_t skip = 0)
        requires DescribedRecord<T>;
    static void write_members(std::string& out, const T& x, bool first)
        requires DescribedRecord<T>;
    static std::size_t members_size_estimate(const T& x)
        requires DescribedRecord<T>;
    static void add_members(Object& o, const T& x)
        requires DescribedRecord<T>;
};

// NUV_JSON_FOR_EACH(m, a, b, c) is m(a) m(b) m(c), for up to 256 arguments.
#define NUV_JSON_PARENS ()
#define NUV_JSON_EXPAND(...) NUV_JSON_EXPAND4(NUV_JSON_EXPAND4(NUV_JSON_EXPAND4(NUV_JSON_EXPAND4(__VA_ARGS__))))
#define NUV_JSON_EXPAND4(...) NUV_JSON_EXPAND3(NUV_JSON_EXPAND3(NUV_JSON_EXPAND3(NUV_JSON_EXPAND3(__VA_ARGS__))))
#define NUV_JSON_EXPAND3(...) NUV_JSON_EXPAND2(NUV_JSON_EXPAND2(NUV_JSON_EXPAND2(NUV_JSON_EXPAND2(__VA_ARGS__))))
#define NUV_JSON_EXPAND2(...) NUV_JSON_EXPAND1(NUV_JSON_EXPAND1(NUV_JSON_EXPAND1(NUV_JSON_EXPAND1(__VA_ARGS__))))
#define NUV_JSON_EXPAND1(...) __VA_ARGS__
#define NUV_JSON_FOR_EACH(macro, ...) __VA_OPT__(NUV_JSON_EXPAND(NUV_JSON_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define NUV_JSON_FOR_EACH_STEP(macro, a, ...) \
    macro(a) __VA_OPT__(NUV_JSON_FOR_EACH_AGAIN NUV_JSON_PARENS(macro, __VA_ARGS__))
#define NUV_JSON_FOR_EACH_AGAIN() NUV_JSON_FOR_EACH_STEP

#define NUV_JSON_EXTERN_CODEC(T)                  \
    template <>                                   \
    inline constexpr bool compiled_once<T> = true; \
    extern template struct CompiledCodec<T>;
// The types (named from namespace nuv, e.g. protocol::Entry) whose codecs one unit of their family compiles.
#define NUV_JSON_EXTERN_CODECS(...) \
    namespace nuv::json {           \
    NUV_JSON_FOR_EACH(NUV_JSON_EXTERN_CODEC, __VA_ARGS__) \
    }

namespace detail {

inline void write_key(std::string& out, std::string_view key) {
    out += '"';
    out += key;  // keys of descriptions are plain names, written as they stand
    out += "\":";
}

inline bool key_is(std::string_view a, std::string_view b) noexcept {
    // An empty view may hold no pointer at all, which memcmp must not be given even for no bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The alternative that `name` names among a description's names and aliases, or `none`.
template <class D>
std::size_t index_of_name(const D& desc, std::string_view name, std::size_t none) {
    for (std::size_t i = 0; i < desc.names.size(); ++i)
        if (key_is(name, desc.names[i])) return i;
    for (std::size_t i = 0; i < desc.alias_count; ++i)
        if (key_is(name, desc.aliases[i].name)) return desc.aliases[i].index;
    return none;
}

// Every name the reader takes, in the order error texts list them.
template <class D>
std::vector<std::string_view> accepted_names(const D& desc) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < desc.names.size(); ++i) {
        for (std::size_t a = 0; a < desc.alias_count; ++a)
            if (desc.aliases[a].index == i && desc.aliases[a].before) out.push_back(desc.aliases[a].name);
        out.push_back(desc.names[i]);
        for (std::size_t a = 0; a < desc.alias_count; ++a)
            if (desc.aliases[a].index == i && !desc.aliases[a].before) out.push_back(desc.aliases[a].name);
    }
    return out;
}

template <class N, class D>
bool unknown_name(N at, std::string_view name, const D& desc, Reader& r) {
    if (desc.alias_count == 0) return r.unknown_variant(at, name, desc.names);
    const auto all = accepted_names(desc);
    return r.unknown_variant(at, name, all);
}

template <class F>
bool field_is_left_out(const F& f, const typename F::member_type& m) {
    switch (f.presence) {
        case Presence::SkipAbsent:
            if constexpr (is_optional<typename F::member_type>::value) return !m.has_value();
            return false;
        case Presence::SkipEmpty:
            if constexpr (requires { m.empty(); }) return m.empty();
            return false;
        case Presence::WhenTrue:
            if constexpr (std::is_same_v<typename F::member_type, bool>) return !m;
            return false;
        case Presence::SkipDefault:
            if constexpr (requires { f.def.inner; }) return m == f.missing_value();
            return false;
        default: return false;
    }
}

template <class F>
bool field_has_default(const F& f) {
    return f.presence == Presence::SkipEmpty || f.presence == Presence::WhenTrue || f.presence == Presence::Default ||
           f.presence == Presence::SkipDefault || f.may_end_array;
}

template <class F, class N>
bool read_field(const F& f, N v, typename F::owner_type& out, Reader& r) {
    using M = typename F::member_type;
    if constexpr (std::is_same_v<M, double>) {
        if (f.null_is_nan && v.kind() == Kind::Null) {
            out.*f.member = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
    }
    if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        if (!f.integer_expectation.empty()) return read_integer(v, out.*f.member, r, f.integer_expectation);
    } else if constexpr (is_optional<M>::value) {
        using I = typename M::value_type;
        if constexpr (std::is_integral_v<I> && !std::is_same_v<I, bool>) {
            if (!f.integer_expectation.empty()) {
                if (v.kind() == Kind::Null) {
                    (out.*f.member).reset();
                    return true;
                }
                I n{};
                if (!read_integer(v, n, r, f.integer_expectation)) return false;
                out.*f.member = n;
                return true;
            }
        }
    }
    return Codec<M>::read(v, out.*f.member, r);
}

// Fills a field that was not given. False (with the error set) when it is required.
template <class F>
bool fill_missing(const F& f, typename F::owner_type& out, bool has_record_default) {
    switch (f.presence) {
        case Presence::Nullable:
        case Presence::SkipAbsent:
            if (!has_record_default) out.*f.member = typename F::member_type{};
            return true;
        case Presence::SkipEmpty:
        case Presence::WhenTrue:
        case Presence::Default:
        case Presence::SkipDefault: out.*f.member = f.missing_value(); return true;
        case Presence::Required: return has_record_default;
    }
    return false;
}

// A name given as a map with a single key whose value is null (or, in text, an empty object).
// The members are counted before the one value is looked at.
template <class N>
bool single_key(N v, std::string_view& name, Reader& r) {
    std::size_t count = 0;
    std::optional<N> inner;
    v.members([&](std::string_view key, N value) {
        if (++count > 1) return false;
        name = key;
        inner = value;
        return true;
    });
    if (count != 1) return r.invalid_value(v, "map with a single key");
    if (inner->kind() == Kind::Null) return true;
    if (inner->kind() == Kind::Object && inner->size_hint() == 0 && r.source() == Source::Text) {
        bool empty = inner->members([](std::string_view, N) { return false; });
        if (empty) return true;
    }
    return r.invalid_type(*inner, "unit");
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------------
// Records

template <class T>
struct RecordCodec {
    static constexpr const auto& desc = description_of<T>;
    static constexpr std::size_t N_FIELDS = std::remove_cvref_t<decltype(desc.fields)>::size;

    static void start(T& out) {
        if (desc.record_default != nullptr) out = desc.record_default();
    }

    // Object form; `skip` names a member that belongs to an enclosing tag and is passed over.
    template <class N>
    static bool read_object(N v, T& out, Reader& r, std::string_view skip = {}) {
        start(out);
        bool seen[N_FIELDS > 0 ? N_FIELDS : 1] = {};
        // Members mostly come in the description's order: the field after the last one read is tried first.
        std::size_t next = 0;
        bool ok = v.members([&](std::string_view key, N value) {
            bool result = true;
            bool matched = false;
            if constexpr (DISTINCT_KEYS) {
                matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
                    return ((next == I && key_equals<I>(key) &&
                             (result = take_member<I>(key, value, out, r, seen), next = I + 1, true)) ||
                            ...);
                }(std::make_index_sequence<N_FIELDS>{});
            }
            if (!matched) {
                matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
                    return ((key_equals<I>(key) &&
                             (result = take_member<I>(key, value, out, r, seen), next = I + 1, true)) ||
                            ...);
                }(std::make_index_sequence<N_FIELDS>{});
            }
            if (!matched && desc.deny_unknown && !detail::key_is(key, skip)) return unknown_field(key, value, r);
            return result;
        });
        if (!ok) return false;
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (fill_if_missing<I>(v, out, r, seen) && ...);
        }(std::make_index_sequence<N_FIELDS>{});
    }

    // Array form: the fields in declaration order, after the first `skip` elements.
    template <class N>
    static bool read_elements(N v, T& out, Reader& r, std::size_t skip = 0) {
        start(out);
        std::size_t index = 0;
        bool ok = v.elements([&](N e) {
            const std::size_t i = index++;
            if (i < skip || i - skip >= N_FIELDS) return true;
            return [&]<std::size_t... I>(std::index_sequence<I...>) {
                bool result = true;
                ((i - skip == I && (result = detail::read_field(pack_at<I>(desc.fields), e, out, r), true)) || ...);
                return result;
            }(std::make_index_sequence<N_FIELDS>{});
        });
        if (!ok) return false;
        const std::size_t given = index > skip ? index - skip : 0;
        ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (fill_element<I>(v, given, out, r) && ...);
        }(std::make_index_sequence<N_FIELDS>{});
        if (!ok) return false;
        if (given > N_FIELDS) return r.invalid_length(v, given, r.surplus_expectation(N_FIELDS));
        return true;
    }

    template <class N>
    static bool read(N v, T& out, Reader& r) {
        if (v.kind() == Kind::Object) return read_object(v, out, r);
        if (v.kind() == Kind::Array && !desc.objects_only) return read_elements(v, out, r);
        return r.invalid_type(v, expecting());
    }

    // The members without braces; `first` tells whether a member was written before.
    static void write_members(std::string& out, const T& x, bool first) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            // The texts of the record's string members are asked for at once, ahead of their turn.
            (prefetch_member<I>(x), ...);
            (write_member<I>(out, x, first), ...);
        }(std::make_index_sequence<N_FIELDS>{});
    }

    static void write(std::string& out, const T& x) {
        out += '{';
        write_members(out, x, true);
        out += '}';
    }

    // About the bytes the members take, each with its comma: a sum over the description's fields.
    static std::size_t members_size_estimate(const T& x) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (std::size_t{0} + ... + member_size_estimate<I>(x));
        }(std::make_index_sequence<N_FIELDS>{});
    }
    static std::size_t size_estimate(const T& x) {
        const std::size_t members = members_size_estimate(x);
        return members == 0 ? 2 : members + 1;  // the braces, less the first member's comma
    }

    static void add_members(Object& o, const T& x) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (add_member<I>(o, x), ...);
        }(std::make_index_sequence<N_FIELDS>{});
    }

    static Value to_value(const T& x) {
        Object o;
        o.reserve(N_FIELDS);
        add_members(o, x);
        return Value(std::move(o));
    }

    static std::string expecting() { return desc.expecting(); }

private:
    // Whether `key` is field I's name: a comparison of a length known when compiling.
    template <std::size_t I>
    static bool key_equals(std::string_view key) noexcept {
        constexpr std::string_view name = pack_at<I>(desc.fields).key;
        if constexpr (name.empty()) return key.empty();
        else return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
    }

    // No two fields share a name (else a member names the first of them, and no guess may pick another).
    static constexpr bool DISTINCT_KEYS = [] {
        std::array<std::string_view, N_FIELDS> keys{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((keys[I] = pack_at<I>(desc.fields).key), ...);
        }(std::make_index_sequence<N_FIELDS>{});
        for (std::size_t i = 0; i < N_FIELDS; ++i)
            for (std::size_t j = i + 1; j < N_FIELDS; ++j)
                if (keys[i] == keys[j]) return false;
        return true;
    }();

    template <class N>
    static bool unknown_field(std::string_view key, N value, Reader& r) {
        std::array<std::string_view, N_FIELDS> keys{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((keys[I] = pack_at<I>(desc.fields).key), ...);
        }(std::make_index_sequence<N_FIELDS>{});
        std::string expected = N_FIELDS == 0 ? std::string("there are no fields") : expected_names(keys);
        return r.fail(value.offset(), "unknown field `" + std::string(key) + "`, expected " + expected);
    }

    template <std::size_t I, class N>
    static bool take_member(std::string_view key, N value, T& out, Reader& r, bool* seen) {
        if (seen[I]) return r.duplicate_field(value, key);
        seen[I] = true;
        return detail::read_field(pack_at<I>(desc.fields), value, out, r);
    }

    template <std::size_t I, class N>
    static bool fill_if_missing(N v, T& out, Reader& r, const bool* seen) {
        if (seen[I]) return true;
        const auto& f = pack_at<I>(desc.fields);
        if (detail::fill_missing(f, out, desc.record_default != nullptr)) return true;
        return r.missing_field(v, f.key);
    }

    // A field that the array form left off: trailing fields may be left off where a value is stated for them.
    template <std::size_t I, class N>
    static bool fill_element(N v, std::size_t given, T& out, Reader& r) {
        if (I < given) return true;
        const auto& f = pack_at<I>(desc.fields);
        if ((desc.record_default != nullptr || detail::field_has_default(f)) &&
            detail::fill_missing(f, out, desc.record_default != nullptr))
            return true;
        std::string expected =
            expecting() + " with " + std::to_string(N_FIELDS) + (N_FIELDS == 1 ? " element" : " elements");
        // The position of the first field that found neither an element nor a default.
        return r.invalid_length(v, I, expected);
    }

    template <std::size_t I>
    static void write_member(std::string& out, const T& x, bool& first) {
        const auto& f = pack_at<I>(desc.fields);
        const auto& m = x.*f.member;
        if (detail::field_is_left_out(f, m)) return;
        // `,"key":` put down in one copy of a known size: the comma is left off for the first member.
        constexpr const auto& text = member_text<I>;
        constexpr std::size_t size = text.size();
        // The size written is returned as counted here: GCC 12's resize_and_overwrite hands the operation the
        // string's new capacity when it had to grow, not the size asked for.
        const std::size_t start = out.size();
        const std::size_t skip = first ? 1 : 0;
        out.resize_and_overwrite(start + size - skip, [&](char* buf, std::size_t) {
            std::memcpy(buf + start, text.data() + skip, size - skip);
            return start + size - skip;
        });
        first = false;
        Codec<std::remove_cvref_t<decltype(m)>>::write(out, m);
    }

    template <std::size_t I>
    static void prefetch_member(const T& x) {
        using M = typename pack_element_t<I, std::remove_cvref_t<decltype(desc.fields)>>::member_type;
        if constexpr (std::is_same_v<M, std::string>) __builtin_prefetch((x.*pack_at<I>(desc.fields).member).data());
    }

    template <std::size_t I>
    static std::size_t member_size_estimate(const T& x) {
        const auto& f = pack_at<I>(desc.fields);
        const auto& m = x.*f.member;
        if (detail::field_is_left_out(f, m)) return 0;
        return member_text<I>.size() + written_size_estimate(m);
    }

    // The text of a member's name as written after an earlier member, rendered once from the description.
    template <std::size_t I>
    static constexpr auto member_text = [] {
        constexpr std::string_view key = pack_at<I>(desc.fields).key;
        std::array<char, key.size() + 4> text{};
        text[0] = ',';
        text[1] = '"';
        for (std::size_t i = 0; i < key.size(); ++i) text[2 + i] = key[i];
        text[key.size() + 2] = '"';
        text[key.size() + 3] = ':';
        return text;
    }();

    template <std::size_t I>
    static void add_member(Object& o, const T& x) {
        const auto& f = pack_at<I>(desc.fields);
        const auto& m = x.*f.member;
        if (detail::field_is_left_out(f, m)) return;
        o.push_back(Member{std::string(f.key), Codec<std::remove_cvref_t<decltype(m)>>::to_value(m)});
    }
};

template <DescribedRecord T>
    requires(!compiled_once<T>)
struct Codec<T> : RecordCodec<T> {};
template <DescribedRecord T>
    requires compiled_once<T>
struct Codec<T> : CompiledCodec<T> {};

// ---------------------------------------------------------------------------------------------------------------
// Name-only enumerations

template <class E>
struct NamesCodec {
    static constexpr const auto& desc = description_of<E>;

    // The enumerator named `name`, if any.
    static std::optional<E> find(std::string_view name) {
        const std::size_t i = detail::index_of_name(desc, name, desc.names.size());
        if (i == desc.names.size()) return std::nullopt;
        return static_cast<E>(i);
    }

    static std::string_view name_of(E e) { return desc.names[static_cast<std::size_t>(e)]; }

    template <class N>
    static bool read(N v, E& out, Reader& r) {
        std::string_view name;
        if (v.kind() == Kind::String) {
            name = v.string_view();
        } else if (v.kind() == Kind::Object) {
            if (!detail::single_key(v, name, r)) return false;
        } else if (desc.numbers && (v.kind() == Kind::UInt || v.kind() == Kind::Int)) {
            if (v.kind() == Kind::UInt && v.get_uint() < desc.names.size()) {
                out = static_cast<E>(v.get_uint());
                return true;
            }
            return r.invalid_value(v, "variant index 0 <= i < " + std::to_string(desc.names.size()));
        } else {
            return r.invalid_type(v, "string or map");
        }
        auto e = find(name);
        if (!e) return detail::unknown_name(v, name, desc, r);
        out = *e;
        return true;
    }
    static void write(std::string& out, E e) { write_string(out, name_of(e)); }
    static std::size_t size_estimate(E e) noexcept { return name_of(e).size() + 2; }
    static Value to_value(E e) { return Value(name_of(e)); }
    static std::string expecting() { return "string or map"; }
};

template <DescribedNames E>
struct Codec<E> : NamesCodec<E> {};

// The enumerator named exactly `name`, or the unknown-variant message that a reader gives for it.
template <DescribedNames E>
std::expected<E, std::string> enum_from_name(std::string_view name) {
    if (auto e = NamesCodec<E>::find(name)) return *e;
    return std::unexpected("unknown variant `" + std::string(name) + "`, expected " +
                           expected_names(description_of<E>.names));
}

// The position (from 0) of the field that `key` names exactly in T's description, or none.
template <DescribedRecord T>
std::optional<std::size_t> field_position(std::string_view key) {
    const auto& fields = description_of<T>.fields;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::optional<std::size_t> found;
        ((detail::key_is(key, pack_at<I>(fields).key) && (found = I, true)) || ...);
        return found;
    }(std::make_index_sequence<std::remove_cvref_t<decltype(fields)>::size>{});
}

// ---------------------------------------------------------------------------------------------------------------
// Tagged enumerations

template <class V>
struct TaggedCodec {
    static constexpr const auto& desc = description_of<V>;
    using Base = variant_base_t<V>;
    static constexpr std::size_t N = std::variant_size_v<Base>;
    template <std::size_t I>
    using Alt = std::variant_alternative_t<I, Base>;

    static std::string_view name_of(const V& x) { return desc.names[static_cast<const Base&>(x).index()]; }

    template <class N>
    static bool read(N v, V& out, Reader& r) {
        // Only the reader of the description's own tagging is compiled.
        if constexpr (desc.tagging == Tagging::Adjacent) return read_adjacent(v, out, r);
        else if constexpr (desc.tagging == Tagging::Internal) return read_internal(v, out, r);
        else return read_external(v, out, r);
    }

    static void write(std::string& out, const V& x) {
        std::visit(
            [&]<class A>(const A& alt) {
                const std::string_view name = name_of(x);
                if constexpr (desc.tagging == Tagging::Adjacent) {
                    out += '{';
                    detail::write_key(out, desc.tag);
                    write_string(out, name);
                    if constexpr (!UnitAlternative<A>) {
                        out += ',';
                        detail::write_key(out, desc.content);
                        Codec<A>::write(out, alt);
                    }
                    out += '}';
                } else if constexpr (desc.tagging == Tagging::Internal) {
                    out += '{';
                    detail::write_key(out, desc.tag);
                    write_string(out, name);
                    if constexpr (DescribedRecord<A>) Codec<A>::write_members(out, alt, false);
                    out += '}';
                } else {
                    if constexpr (UnitAlternative<A>) {
                        write_string(out, name);
                    } else {
                        out += '{';
                        write_string(out, name);
                        out += ':';
                        Codec<A>::write(out, alt);
                        out += '}';
                    }
                }
            },
            static_cast<const Base&>(x));
    }

    static std::size_t size_estimate(const V& x) {
        return std::visit(
            [&]<class A>(const A& alt) -> std::size_t {
                const std::size_t name = name_of(x).size() + 2;
                if constexpr (desc.tagging == Tagging::Adjacent) {
                    std::size_t n = 2 + desc.tag.size() + 3 + name;
                    if constexpr (!UnitAlternative<A>) n += 1 + desc.content.size() + 3 + written_size_estimate(alt);
                    return n;
                } else if constexpr (desc.tagging == Tagging::Internal) {
                    std::size_t n = 2 + desc.tag.size() + 3 + name;
                    if constexpr (DescribedRecord<A>) n += Codec<A>::members_size_estimate(alt);
                    return n;
                } else {
                    if constexpr (UnitAlternative<A>) return name;
                    else return 3 + name + written_size_estimate(alt);
                }
            },
            static_cast<const Base&>(x));
    }

    static Value to_value(const V& x) {
        return std::visit(
            [&]<class A>(const A& alt) -> Value {
                std::string name(name_of(x));
                Object o;
                if constexpr (desc.tagging == Tagging::Adjacent) {
                    o.push_back(Member{std::string(desc.tag), Value(std::move(name))});
                    if constexpr (!UnitAlternative<A>)
                        o.push_back(Member{std::string(desc.content), Codec<A>::to_value(alt)});
                } else if constexpr (desc.tagging == Tagging::Internal) {
                    o.push_back(Member{std::string(desc.tag), Value(std::move(name))});
                    if constexpr (DescribedRecord<A>) Codec<A>::add_members(o, alt);
                } else {
                    if constexpr (UnitAlternative<A>) return Value(std::move(name));
                    else o.push_back(Member{std::move(name), Codec<A>::to_value(alt)});
                }
                return Value(std::move(o));
            },
            static_cast<const Base&>(x));
    }

    static std::string expecting() { return desc.expecting(); }

private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    // A type of many alternatives may make them out of line: `void* emplace_default(std::size_t index)` makes
    // alternative `index` with its defaults and gives its address. Then no constructor of an alternative is
    // compiled here: the variant's own, from an index, compiles a chain of constructors as long as the index.
    static constexpr bool EMPLACED_OUT_OF_LINE = requires(V& v) {
        { v.emplace_default(std::size_t{0}) } -> std::same_as<void*>;
    };

    // Alternative I made in place, filled by `fill`, and moved into `out` once it has been read (else `out` is
    // left as it was): the payload is read where it stays, so no record of it is moved or destroyed here. It goes
    // in through the type's own move assignment rather than the variant's emplace(), whose inline reset would
    // compile a visit of every alternative here (the request and the reply types compile theirs once, in their
    // own units).
    template <std::size_t I, class F>
    static bool read_into(V& out, F&& fill) {
        if constexpr (EMPLACED_OUT_OF_LINE) {
            V made;
            if (!fill(*static_cast<Alt<I>*>(made.emplace_default(I)))) return false;
            out = std::move(made);
        } else {
            V made(std::in_place_index<I>);
            if (!fill(*std::get_if<I>(static_cast<Base*>(&made)))) return false;
            out = std::move(made);
        }
        return true;
    }
    // A unit alternative, which has nothing to read.
    template <std::size_t I>
    static void set_unit(V& out) {
        if constexpr (EMPLACED_OUT_OF_LINE) out.emplace_default(I);
        else out = V(std::in_place_index<I>);
    }

    static std::size_t by_name(std::string_view name) { return detail::index_of_name(desc, name, NONE); }

    // The order number of the alternative that `tag` names: its name as a string, a map whose single key is the
    // name (with null, or {} in text; not for an internal tag), or, where the description allows it, its order
    // number.
    template <class Node>
    static std::size_t alternative(Node tag, Reader& r, bool in_array) {
        std::string_view name;
        const Kind kind = tag.kind();
        if (kind == Kind::String) {
            name = tag.string_view();
        } else if (kind == Kind::Object && tag.size_hint() == 1 && desc.tagging != Tagging::Internal) {
            if (!detail::single_key(tag, name, r)) return NONE;
        } else if ((in_array ? desc.numbers_in_arrays : desc.numbers_in_objects) &&
                   (desc.numbers_from_values || r.source() == Source::Text) &&
                   (kind == Kind::UInt || kind == Kind::Int)) {
            if (kind == Kind::UInt && tag.get_uint() < N) return static_cast<std::size_t>(tag.get_uint());
            r.invalid_value(tag, "variant index 0 <= i < " + std::to_string(N));
            return NONE;
        } else {
            r.invalid_type(tag, "variant identifier");
            return NONE;
        }
        std::size_t index = by_name(name);
        if (index == NONE) detail::unknown_name(tag, name, desc, r);
        return index;
    }

    template <class F>
    static bool with_alternative(std::size_t index, F&& f) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool ok = false;
            ((index == I && (ok = f.template operator()<I>(), true)) || ...);
            return ok;
        }(std::make_index_sequence<N>{});
    }

    // The payload of alternative I from `content` (none when it was not given).
    template <std::size_t I, class Node>
    static bool read_payload(Node at, const std::optional<Node>& content, V& out, Reader& r) {
        using A = Alt<I>;
        if constexpr (UnitAlternative<A>) {
            if (content && content->kind() != Kind::Null) return r.invalid_type(*content, "unit");
            set_unit<I>(out);
            return true;
        } else {
            if (!content) return r.missing_field(at, desc.content);
            return read_into<I>(out, [&](A& a) { return Codec<A>::read(*content, a, r); });
        }
    }

    template <class Node>
    static bool read_adjacent(Node v, V& out, Reader& r) {
        if (v.kind() == Kind::Object) {
            std::optional<Node> tag;
            std::optional<Node> content;
            bool ok = v.members([&](std::string_view key, Node value) {
                if (detail::key_is(key, desc.tag)) {
                    if (tag) return r.duplicate_field(value, desc.tag);
                    tag = value;
                } else if (detail::key_is(key, desc.content)) {
                    if (content) return r.duplicate_field(value, desc.content);
                    content = value;
                }
                return true;
            });
            if (!ok) return false;
            if (!tag) return r.missing_field(v, desc.tag);
            std::size_t index = alternative(*tag, r, false);
            if (index == NONE) return false;
            return with_alternative(index, [&]<std::size_t I>() { return read_payload<I>(v, content, out, r); });
        }
        if (v.kind() == Kind::Array) {
            std::optional<Node> tag;
            std::optional<Node> content;
            std::size_t count = 0;
            v.elements([&](Node e) {
                if (count == 0) tag = e;
                else if (count == 1) content = e;
                ++count;
                return true;
            });
            if (count != 2) return r.invalid_length(v, count, "tuple of 2 elements");
            std::size_t index = alternative(*tag, r, true);
            if (index == NONE) return false;
            return with_alternative(index, [&]<std::size_t I>() { return read_payload<I>(v, content, out, r); });
        }
        return r.invalid_type(v, expecting());
    }

    template <class Node>
    static bool read_internal(Node v, V& out, Reader& r) {
        if (v.kind() == Kind::Object) {
            std::optional<Node> tag;
            bool ok = v.members([&](std::string_view key, Node value) {
                if (!detail::key_is(key, desc.tag)) return true;
                if (tag) return r.duplicate_field(value, desc.tag);
                tag = value;
                return true;
            });
            if (!ok) return false;
            if (!tag) return r.missing_field(v, desc.tag);
            std::size_t index = alternative(*tag, r, false);
            if (index == NONE) return false;
            return with_alternative(index, [&]<std::size_t I>() {
                using A = Alt<I>;
                return read_into<I>(out, [&](A& a) {
                    if constexpr (DescribedRecord<A>) return Codec<A>::read_object(v, a, r, desc.tag);
                    else if constexpr (!UnitAlternative<A>) return Codec<A>::read(v, a, r);
                    else return true;
                });
            });
        }
        if (v.kind() == Kind::Array) {
            std::optional<Node> tag;
            std::optional<Node> single;
            std::size_t count = 0;
            v.elements([&](Node e) {
                if (count == 0) tag = e;
                else if (count == 1) single = e;
                ++count;
                return true;
            });
            if (!tag) return r.missing_field(v, desc.tag);
            std::size_t index = alternative(*tag, r, true);
            if (index == NONE) return false;
            const std::size_t rest = count - 1;
            return with_alternative(index, [&]<std::size_t I>() {
                using A = Alt<I>;
                if constexpr (DescribedRecord<A>) {
                    if (description_of<A>.objects_only) return r.invalid_type(v, description_of<A>.expecting());
                    return read_into<I>(out, [&](A& alt) { return Codec<A>::read_elements(v, alt, r, 1); });
                } else if constexpr (UnitAlternative<A>) {
                    if (rest != 0) return r.invalid_length(v, rest, r.surplus_expectation(0));
                    set_unit<I>(out);
                    return true;
                } else {
                    if (rest != 1) return r.invalid_length(v, rest, "1 element");
                    return read_into<I>(out, [&](A& alt) { return Codec<A>::read(*single, alt, r); });
                }
            });
        }
        return r.invalid_type(v, expecting());
    }

    template <class Node>
    static bool read_external(Node v, V& out, Reader& r) {
        if (v.kind() == Kind::String) {
            std::size_t index = alternative(v, r, false);
            if (index == NONE) return false;
            return with_alternative(index, [&]<std::size_t I>() {
                if constexpr (UnitAlternative<Alt<I>>) {
                    set_unit<I>(out);
                    return true;
                } else {
                    return r.invalid_type(v, "map with a single key");
                }
            });
        }
        if (v.kind() != Kind::Object) return r.invalid_type(v, expecting());
        std::size_t count = 0;
        std::string_view name;
        std::optional<Node> payload;
        v.members([&](std::string_view key, Node value) {
            if (count++ == 0) {
                name = key;
                payload = value;
            }
            return true;
        });
        if (count != 1) return r.invalid_value(v, "map with a single key");
        std::size_t index = by_name(name);
        if (index == NONE) return detail::unknown_name(v, name, desc, r);
        return with_alternative(index, [&]<std::size_t I>() {
            using A = Alt<I>;
            if constexpr (UnitAlternative<A>) {
                const Node p = *payload;
                bool empty_object = p.kind() == Kind::Object && p.size_hint() == 0 &&
                                    p.members([](std::string_view, Node) { return false; });
                if (p.kind() != Kind::Null && !(empty_object && r.source() == Source::Text))
                    return r.invalid_type(p, "unit");
                set_unit<I>(out);
                return true;
            } else {
                return read_payload<I>(v, payload, out, r);
            }
        });
    }
};

template <DescribedTagged V>
    requires(!compiled_once<V>)
struct Codec<V> : TaggedCodec<V> {};
template <DescribedTagged V>
    requires compiled_once<V>
struct Codec<V> : CompiledCodec<V> {};

// ---------------------------------------------------------------------------------------------------------------
// Entry points

// Reads a T from a JSON value of the given source; the value is consumed. (JSON text: see text.hpp.)
template <class T>
std::expected<T, ReadError> read_value(Value&& v, Source source = Source::Value) {
    Reader r(source);
    T out{};
    if (!Codec<T>::read(ValueNode{&v}, out, r)) return std::unexpected(std::move(r).error());
    return out;
}

// A value that cannot be written (a string or path that is not UTF-8) throws WriteError with `out` as it was.
// The outermost write reserves the room its value's size estimate asks for, so the output does not grow while
// it is written.
template <class T>
void write(std::string& out, const T& x) {
    const std::size_t start = out.size();
    detail::CheckedWrite check(out);
    try {
        if (check.outermost()) reserve_for_write(out, written_size_estimate(x));
        Codec<T>::write(out, x);
    } catch (const WriteError&) {
        if (out.size() > start) out.resize(start);
        throw;
    }
    check.finish();
}

template <class T>
std::string to_text(const T& x) {
    std::string out;
    json::write<T>(out, x);
    return out;
}

// As to_text, with a string that is not UTF-8 given as the error (see write.hpp).
template <class T>
std::expected<std::string, WriteError> try_to_text(const T& x) {
    try {
        return to_text(x);
    } catch (const WriteError& e) {
        return std::unexpected(e);
    }
}

// Appends `x` as compact JSON to `out`, or gives the write error with `out` as it was.
template <class T>
std::expected<void, WriteError> try_write(std::string& out, const T& x) {
    try {
        json::write<T>(out, x);
        return {};
    } catch (const WriteError& e) {
        return std::unexpected(e);
    }
}

template <class T>
Value to_value(const T& x) {
    return Codec<T>::to_value(x);
}

}  // namespace nuv::json
