#pragma once
// What each command of the table reads and answers, as constant data next to the module that owns the
// command: the command table builds its rows from it, and tools/records writes the interface's typed command
// wrappers from the same data, so the two cannot drift.
//
// A forwarded command names the operation it sends, the page's argument keys with the members of the
// operation they fill, and what the page receives: the payload record of the service's reply. A command with
// a body of its own names the keys and types its body reads and the type of the value it answers. The
// answer is a described record, a list, a text, an optional value (null when none), or one of the markers
// below. This header holds no body and no codec: it is included where only the signatures are wanted.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/pack.hpp"

namespace nuv::app::rows {

// One argument of a forwarded operation: its key in the page's arguments and the member of the operation's
// record it fills. An optional argument that is absent or null leaves the member at its default.
template <class Op, class M>
struct Field {
    std::string_view key;
    M Op::*member;
    bool optional;
};
template <class Op, class M>
constexpr Field<Op, M> req(std::string_view key, M Op::*member) {
    return {key, member, false};
}
template <class Op, class M>
constexpr Field<Op, M> opt(std::string_view key, M Op::*member) {
    return {key, member, true};
}

// One argument that a command's own body reads: its key and the type read under it. An optional one may be
// absent or null.
template <class T>
struct Arg {
    using type = T;
    std::string_view key;
    bool optional;
};
template <class T>
constexpr Arg<T> arg(std::string_view key) {
    return {key, false};
}
template <class T>
constexpr Arg<T> optional_arg(std::string_view key) {
    return {key, true};
}

// Answers that are no record of their own.
struct NoValue {};   // null
struct NotRead {};   // whatever the service answers; the interface does not read it
struct Failure {};   // the command always fails with its text
// One of several records, told apart by their keys.
template <class... A>
struct OneOf {};
// An argument: the channel that the page made for the command's progress messages, each a `Message`.
template <class Message>
struct ProgressChannel {};

// A command that sends the operation `Op` with the listed arguments, answering the reply's payload as an
// `Answer`.
template <class Op, class Answer, class... F>
struct Forward {
    using operation = Op;
    using answer = Answer;
    std::string_view name;
    Pack<F...> fields;
};
template <class Op, class Answer = NotRead, class... F>
constexpr Forward<Op, Answer, F...> forward(std::string_view name, F... fields) {
    return {name, make_pack(fields...)};
}

// A command with a body of its own, reading the listed arguments and answering an `Answer`.
template <class Answer, class... A>
struct Local {
    using answer = Answer;
    std::string_view name;
    Pack<A...> args;
};
template <class Answer, class... A>
constexpr Local<Answer, A...> local(std::string_view name, A... args) {
    return {name, make_pack(args...)};
}

}  // namespace nuv::app::rows

namespace nuv::app {

struct Feature;  // src/app/feature.hpp

// The modules of the command table, each once, as the wiring list names them (src/features.hpp). A module is
// a type with
//   NAME        its part of the interface's command wrappers ("library"; parts of one name that follow each
//               other make one part),
//   SIGNATURES  a pack of its commands' signatures, in the wrappers' order, and
//   feature()   its rows and hooks (src/app/feature.hpp), defined beside its rows.
// The command table and set-up take the modules' features in the list's order, and tools/records writes the
// wrappers from their signatures in the same order, so a module is named in one place only.
template <class... M>
struct ModuleList {
    static constexpr std::size_t size = sizeof...(M);
};

template <std::size_t I, class List>
struct ModuleAt;
template <std::size_t I, class... M>
struct ModuleAt<I, ModuleList<M...>> {
    using type = pack_element_t<I, Pack<M...>>;
};
template <std::size_t I, class List>
using module_at = typename ModuleAt<I, List>::type;

}  // namespace nuv::app
