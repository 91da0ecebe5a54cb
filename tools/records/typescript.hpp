#pragma once
// TypeScript declarations of the records that the interface reads and sends, written from the records' own
// descriptions (json_describe): their keys, presence rules, defaults, enumeration names and tagging. Only the
// descriptions' constant data is read; no codec of the JSON toolkit is instantiated here.
//
// Each record has two forms. The written form is what the interface receives: the writer's keys, with the
// members it leaves out marked optional. The accepted form is what the interface may send: every member that
// the reader fills in when it is missing is optional. A record whose two forms differ, and that is used in
// both, gets a second declaration named with "Input". Alias names of enumerations (read for older data) and
// the array forms of records, which the interface never sends, are not part of the accepted form.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::records {

enum class Form : std::uint8_t { Written, Accepted };

// A type with a JSON form of its own rules (a codec written by hand): `Special<T>` says how it looks.
//   static void declare(Declarations&, Form, Body&)   gives its body
//   static constexpr std::string_view name;     its TypeScript name
// or, for a type that has no declaration of its own:
//   static std::string inline_type(Declarations&, Form)
template <class T>
struct Special {};

class Declarations;

// One member of an object type.
struct Member {
    std::string key;
    bool optional = false;
    std::string type;
    std::string comment;  // the default a missing member reads as, in the accepted form
    bool operator==(const Member& o) const { return key == o.key && optional == o.optional && type == o.type; }
};

// One alternative of a union: a type expression, or an object type.
struct Alternative {
    std::string text;
    std::vector<Member> object;
    bool is_object = false;
    bool operator==(const Alternative&) const = default;
};

// The body of a declaration in one form: an interface's members, or a union of alternatives.
struct Body {
    bool interface = false;
    std::vector<Member> members;
    std::vector<Alternative> alternatives;
    std::set<std::pair<std::size_t, Form>> uses;  // the declarations it refers to
    bool same_shape(const Body& o) const { return interface == o.interface && members == o.members && alternatives == o.alternatives; }
};

struct Declaration {
    std::string name;
    std::string group;
    std::optional<Body> written, accepted;
    bool in_progress = false;
};

class Declarations {
public:
    // Declarations reached from now on go to `group`, unless claimed for another.
    void set_group(std::string group) { group_ = std::move(group); }
    const std::string& group() const { return group_; }

    // T is declared in `group`, whatever reaches it first.
    template <class T>
    void claim(std::string group) {
        claims_[std::type_index(typeid(T))] = std::move(group);
    }

    // T is declared as `name` in place of its description's name (where two descriptions share a name).
    template <class T>
    void rename(std::string name) {
        names_[std::type_index(typeid(T))] = std::move(name);
    }

    // The TypeScript type of T in `form`, as it stands inside another declaration.
    template <class T>
    std::string type(Form form);
    // The same for a described type, passing over a Special of its own.
    template <class T>
    std::string described(Form form);

    // The declaration of T (made on first use) in `form`, with `build` giving its body; a reference to it.
    template <class T, class Build>
    std::string named(std::string_view name, Form form, Build build);

    // The text of each group's file, keyed by group; `header` opens each.
    std::map<std::string, std::string> files(std::string_view header) const;

    // The declaration made for T, or nullptr.
    template <class T>
    const Declaration* find() const {
        auto it = index_.find(std::type_index(typeid(T)));
        return it == index_.end() ? nullptr : &declarations_[it->second];
    }

    // A type expression that type() gave, with the names of its declarations; the names it refers to.
    std::string resolve(const std::string& text) const;
    std::set<std::string> referenced(const std::string& text) const;

private:
    struct Frame {
        std::size_t index;
        std::set<std::pair<std::size_t, Form>> uses;
    };
    std::string reference(std::size_t index, Form form);
    Alternative resolve(const Alternative& a) const;
    Member resolve(const Member& m) const;
    bool same(std::size_t index) const;
    Body normalized(const Body& body) const;
    std::string normalized(const std::string& text) const;
    std::string name_of(std::size_t index, Form form) const;
    std::string render(const Body& body, const std::string& name, bool comments) const;

    std::vector<Declaration> declarations_;
    std::map<std::type_index, std::size_t> index_;
    std::map<std::type_index, std::string> claims_;
    std::map<std::type_index, std::string> names_;
    std::vector<Frame> stack_;  // the declarations being built, innermost last
    std::string group_;
    mutable std::map<std::size_t, bool> same_;
};

// --- type expressions --------------------------------------------------------------------------------------

// True when `type` is a union at its outermost level ("a | b"), so that it needs brackets inside an array.
bool is_union(std::string_view type);
std::string nullable(std::string type);
std::string array_of(const std::string& type);
// A TypeScript string literal ('name').
std::string literal(std::string_view text);
// A key as it stands in an object type: a name, or a quoted text.
std::string property_key(std::string_view key);
// The TypeScript name of a description's name ("ApiScope::Folders" is ApiScopeFolders).
std::string type_name(std::string_view description_name);

// The default that a missing member reads as, as JSON text, when it is short and plain; else empty.
template <class V>
std::string default_text(const V& v);

template <class T>
inline constexpr bool dependent_false = false;

// The description's name of a described type.
template <class T>
constexpr std::string_view described_name() {
    return json::description_of<T>.name;
}

// --- records --------------------------------------------------------------------------------------------------

namespace detail {

template <class F, class T>
std::string field_default(const F& f, const T* record_default) {
    using json::Presence;
    switch (f.presence) {
        case Presence::Default:
        case Presence::SkipDefault: return default_text(f.missing_value());
        case Presence::Required:
        case Presence::Nullable:
        case Presence::SkipAbsent:
            if (record_default != nullptr) return default_text(record_default->*f.member);
            return {};
        case Presence::SkipEmpty:
        case Presence::WhenTrue: return {};
    }
    return {};
}

// The member of field `f` in `form`.
template <class T, class F>
Member field_member(Declarations& d, const F& f, Form form, bool has_record_default, const T* record_default) {
    using json::Presence;
    using M = typename F::member_type;
    Member m;
    m.key = std::string(f.key);
    if (form == Form::Written) {
        switch (f.presence) {
            case Presence::Required:
            case Presence::Default:
            case Presence::Nullable: m.type = d.type<M>(form); break;
            case Presence::SkipAbsent:
                m.optional = true;
                if constexpr (json::is_optional<M>::value) m.type = d.type<typename M::value_type>(form);
                else m.type = d.type<M>(form);
                break;
            case Presence::SkipEmpty:
            case Presence::SkipDefault:
                m.optional = true;
                m.type = d.type<M>(form);
                break;
            case Presence::WhenTrue:
                m.optional = true;
                m.type = "true";
                break;
        }
        return m;
    }
    m.optional = has_record_default || f.presence != Presence::Required;
    if constexpr (std::is_floating_point_v<M>) m.type = f.null_is_nan ? "number | null" : "number";
    else m.type = d.type<M>(form);
    if (m.optional) m.comment = field_default(f, record_default);
    return m;
}

template <class T>
std::vector<Member> record_members(Declarations& d, Form form) {
    constexpr const auto& desc = json::description_of<T>;
    std::optional<T> made;
    if constexpr (desc.record_default != nullptr) made = desc.record_default();
    const T* record_default = made ? &*made : nullptr;
    std::vector<Member> out;
    apply_pack([&](const auto&... f) { (out.push_back(field_member<T>(d, f, form, made.has_value(), record_default)), ...); },
               desc.fields);
    return out;
}

}  // namespace detail

template <class T>
std::string Declarations::type(Form form) {
    if constexpr (requires { Special<T>::inline_type(*this, form); }) {
        return Special<T>::inline_type(*this, form);
    } else if constexpr (requires(Body& b) { Special<T>::declare(*this, form, b); }) {
        return named<T>(Special<T>::name, form, [&](Body& body) { Special<T>::declare(*this, form, body); });
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_integral_v<T>) {
        return "number";
    } else if constexpr (std::is_floating_point_v<T>) {
        // The writer puts a value that is not finite down as null.
        return form == Form::Written ? "number | null" : "number";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
        return "string";
    } else if constexpr (json::is_optional<T>::value) {
        return nullable(type<typename T::value_type>(form));
    } else if constexpr (json::is_vector<T>::value) {
        return array_of(type<typename T::value_type>(form));
    } else if constexpr (json::is_pair<T>::value) {
        return "[" + type<typename T::first_type>(form) + ", " + type<typename T::second_type>(form) + "]";
    } else if constexpr (json::is_text_map<T>::value) {
        return "{ [key: string]: " + type<typename T::mapped_type>(form) + " }";
    } else {
        return described<T>(form);
    }
}

template <class T>
std::string Declarations::described(Form form) {
    if constexpr (json::DescribedRecord<T>) {
        return named<T>(type_name(described_name<T>()), form, [&](Body& body) {
            body.interface = true;
            body.members = detail::record_members<T>(*this, form);
        });
    } else if constexpr (json::DescribedNames<T>) {
        return named<T>(type_name(described_name<T>()), form, [&](Body& body) {
            for (std::string_view n : json::description_of<T>.names) body.alternatives.push_back({literal(n), {}, false});
        });
    } else if constexpr (json::DescribedTagged<T>) {
        return named<T>(type_name(described_name<T>()), form, [&](Body& body) {
            constexpr const auto& desc = json::description_of<T>;
            using Base = json::variant_base_t<T>;
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (body.alternatives.push_back([&] {
                    using A = std::variant_alternative_t<I, Base>;
                    const std::string name = literal(desc.names[I]);
                    Alternative alt;
                    switch (desc.tagging) {
                        case json::Tagging::External:
                            if constexpr (json::UnitAlternative<A>) alt.text = name;
                            else alt.text = "{ " + property_key(desc.names[I]) + ": " + type<A>(form) + " }";
                            return alt;
                        case json::Tagging::Adjacent:
                            alt.is_object = true;
                            alt.object.push_back({std::string(desc.tag), false, name, {}});
                            if constexpr (!json::UnitAlternative<A>)
                                alt.object.push_back({std::string(desc.content), false, type<A>(form), {}});
                            return alt;
                        case json::Tagging::Internal:
                            alt.is_object = true;
                            alt.object.push_back({std::string(desc.tag), false, name, {}});
                            if constexpr (json::DescribedRecord<A>) {
                                for (Member& m : detail::record_members<A>(*this, form)) alt.object.push_back(std::move(m));
                            } else if constexpr (!json::UnitAlternative<A>) {
                                alt.is_object = false;
                                alt.text = "({ " + std::string(desc.tag) + ": " + name + " } & " + type<A>(form) + ")";
                            }
                            return alt;
                    }
                    return alt;
                }()),
                 ...);
            }(std::make_index_sequence<std::variant_size_v<Base>>{});
        });
    } else {
        static_assert(dependent_false<T>, "no TypeScript form is known for this type: describe it or give it a Special");
        return {};
    }
}

template <class T, class Build>
std::string Declarations::named(std::string_view name, Form form, Build build) {
    const std::type_index key(typeid(T));
    auto found = index_.find(key);
    std::size_t index;
    if (found == index_.end()) {
        index = declarations_.size();
        Declaration d;
        auto renamed = names_.find(key);
        d.name = renamed != names_.end() ? renamed->second : std::string(name);
        auto claim = claims_.find(key);
        d.group = claim != claims_.end() ? claim->second : group_;
        for (const Declaration& other : declarations_)
            if (other.name == d.name)
                throw std::runtime_error("two types are both named " + d.name + ": give one another name (rename)");
        declarations_.push_back(std::move(d));
        index_.emplace(key, index);
    } else {
        index = found->second;
    }
    const bool built = form == Form::Written ? declarations_[index].written.has_value()
                                             : declarations_[index].accepted.has_value();
    if (!built) {
        if (declarations_[index].in_progress) throw std::runtime_error("recursive type " + declarations_[index].name);
        declarations_[index].in_progress = true;
        const std::string outer = group_;
        group_ = declarations_[index].group;
        stack_.push_back(Frame{index, {}});
        Body body;
        build(body);
        body.uses = std::move(stack_.back().uses);
        stack_.pop_back();
        group_ = outer;
        declarations_[index].in_progress = false;
        (form == Form::Written ? declarations_[index].written : declarations_[index].accepted) = std::move(body);
    }
    return reference(index, form);
}

// --- defaults -----------------------------------------------------------------------------------------------

std::string json_string(std::string_view text);

template <class V>
std::string default_text(const V& v) {
    if constexpr (std::is_same_v<V, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_integral_v<V>) {
        return std::to_string(v);
    } else if constexpr (std::is_same_v<V, std::string>) {
        return v.size() <= 48 ? json_string(v) : std::string();
    } else if constexpr (json::is_optional<V>::value) {
        return v ? default_text(*v) : std::string("null");
    } else if constexpr (json::is_vector<V>::value || json::is_text_map<V>::value) {
        if (v.empty()) return json::is_vector<V>::value ? "[]" : "{}";
        return {};
    } else if constexpr (json::DescribedNames<V>) {
        return json_string(json::description_of<V>.names[static_cast<std::size_t>(v)]);
    } else {
        return {};
    }
}

}  // namespace nuv::records
