#pragma once
// The typed command wrappers of one module, written from its signatures. Each module of the wiring list
// (src/features.hpp) is read in a unit that includes its signatures alone (one per header the list includes,
// written by tools/records/CMakeLists.txt): the types that a module's commands read and answer are walked
// there, so no unit walks the types of every module.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/operation_kinds.hpp"
#include "src/app/signature.hpp"
#include "tools/records/hand_written.hpp"
#include "tools/records/typescript.hpp"

namespace nuv::records {

struct Argument {
    std::string key;
    bool optional;
    std::string type;
};

struct Command {
    std::string name;
    std::vector<Argument> arguments;
    std::string answer;
};

// One module's commands in their order, and the commands that browser mode sends to the local service's web
// server under another operation name: (command, operation).
struct Module {
    std::string name;
    std::vector<Command> commands;
    std::vector<std::pair<std::string, std::string>> renames;
};

// The modules in the order of the wiring list (parts of one name that follow each other joined into one), then
// the browser-mode operations; the declarations they make are grouped under each module's name.
std::vector<Module> command_modules(Declarations& d);

template <class T>
constexpr bool is_optional_v = json::is_optional<T>::value;

template <class Op, class M>
Argument argument(Declarations& d, const app::rows::Field<Op, M>& f) {
    if constexpr (is_optional_v<M>) return {std::string(f.key), true, d.type<typename M::value_type>(Form::Accepted)};
    else return {std::string(f.key), f.optional, d.type<M>(Form::Accepted)};
}
template <class T>
Argument argument(Declarations& d, const app::rows::Arg<T>& a) {
    if constexpr (is_optional_v<T>) return {std::string(a.key), true, d.type<typename T::value_type>(Form::Accepted)};
    else return {std::string(a.key), a.optional, d.type<T>(Form::Accepted)};
}

template <class S>
Command command(Declarations& d, const S& signature) {
    Command c;
    c.name = std::string(signature.name);
    auto each = [&](const auto&... a) { (c.arguments.push_back(argument(d, a)), ...); };
    if constexpr (requires { signature.fields; }) apply_pack(each, signature.fields);
    else apply_pack(each, signature.args);
    c.answer = d.type<typename S::answer>(Form::Written);
    return c;
}

// Browser mode sends each command to the web server as the service operation of the same name, except the
// forwarded commands whose operation is named otherwise. A path authorised for the desktop's own opening or
// revealing is no operation of a page: those commands keep their names (the web server refuses them).
template <class S>
void add_rename(Module& m, const S& signature) {
    if constexpr (requires { typename S::operation; }) {
        const std::string_view wire = protocol::operation_wire_name<typename S::operation>;
        if (wire != signature.name && !wire.starts_with("authorize_"))
            m.renames.emplace_back(std::string(signature.name), std::string(wire));
    }
}

template <class... S>
Module module_of(Declarations& d, std::string_view name, const Pack<S...>& signatures) {
    Module m;
    m.name = std::string(name);
    d.set_group(m.name);
    apply_pack([&](const S&... s) { (m.commands.push_back(command(d, s)), ...); }, signatures);
    apply_pack([&](const S&... s) { (add_rename(m, s), ...); }, signatures);
    return m;
}

// The wrappers of the wiring list's module M. Defined in tools/records/module_unit.hpp and instantiated in
// the unit of M's header; the list's order and modules come from the list itself (command_modules), and a
// module that no header of the list declares fails to link, naming it.
template <class M>
Module module_for(Declarations& d);

Module browser_module(Declarations& d);

}  // namespace nuv::records
