#pragma once
// The TypeScript forms of the types whose JSON form follows rules of their own (a codec written by hand, or
// no record at all), and of the answer markers of the command signatures.

#include <string>

#include "protocol/events.hpp"
#include "protocol/documents.hpp"
#include "protocol/settings_mineru.hpp"
#include "protocol/settings_proxy.hpp"
#include "src/app/signature.hpp"
#include "src/publishing/site_record.hpp"
#include "tools/records/typescript.hpp"

namespace nuv::records {

namespace rows = app::rows;

template <class... S>
std::string alternatives(Declarations& d, Form form) {
    std::string out;
    ((out += (out.empty() ? "" : " | ") + d.type<S>(form)), ...);
    return out;
}

// Any JSON value.
template <>
struct Special<json::Value> {
    static constexpr std::string_view name = "JsonValue";
    static void declare(Declarations&, Form, Body& body) {
        for (const char* t : {"null", "boolean", "number", "string", "JsonValue[]", "{ [key: string]: JsonValue }"})
            body.alternatives.push_back({t, {}, false});
    }
};

// Written by its three names; "302_opensource", an older name of "302", is read but never sent.
template <>
struct Special<protocol::MineruProvider> {
    static constexpr std::string_view name = "MineruProvider";
    static void declare(Declarations&, Form, Body& body) {
        using P = protocol::MineruProvider;
        for (P p : {P::P302, P::Official, P::Local})
            body.alternatives.push_back({literal(json::Codec<P>::name_of(p)), {}, false});
    }
};

// Written by its description; read through its wire form, in which every key may be missing.
template <>
struct Special<protocol::ModelProxy> {
    static std::string inline_type(Declarations& d, Form form) {
        return form == Form::Written ? d.described<protocol::ModelProxy>(form)
                                     : d.type<protocol::ModelProxyWire>(Form::Accepted);
    }
};

// A map with the single key "candidate" or "entry".
template <>
struct Special<protocol::QuickSearchHit> {
    static constexpr std::string_view name = "QuickSearchHit";
    static void declare(Declarations& d, Form form, Body& body) {
        body.alternatives.push_back({"{ candidate: " + d.type<protocol::Candidate>(form) + " }", {}, false});
        body.alternatives.push_back({"{ entry: " + d.type<protocol::Entry>(form) + " }", {}, false});
    }
};

// A site record: the fixed members with the kind part, told apart by "kind", between them.
template <>
struct Special<publishing::SiteRecord> {
    static constexpr std::string_view name = "SiteRecord";
    static void declare(Declarations& d, Form form, Body& body) {
        const std::string json = d.type<json::Value>(form);
        auto kind = [&](std::string_view tag, std::vector<Member> members) {
            Alternative a;
            a.is_object = true;
            a.object = {{"id", false, "string", {}}, {"code", false, "string", {}}, {"kind", false, literal(tag), {}}};
            for (Member& m : members) a.object.push_back(std::move(m));
            a.object.push_back({"settings", false, json, {}});
            a.object.push_back({"progress", false, json, {}});
            // Present (true) only when the stored key cannot be opened here and must be entered again.
            a.object.push_back({"keyNeedsReentry", true, "true", {}});
            return a;
        };
        body.alternatives.push_back(kind("published", {{"path", false, "string", {}}, {"owner", false, "string", {}}}));
        body.alternatives.push_back(kind("subscribed", {{"localPath", false, "string", {}},
                                                        {"rssUrl", false, "string", {}},
                                                        {"credential", form == Form::Accepted, "string | null", {}}}));
    }
};

// The two text events carry their text alone.
template <>
struct Special<protocol::service_event::AppError> {
    static std::string inline_type(Declarations&, Form) { return "string"; }
};
template <>
struct Special<protocol::service_event::ServiceDisconnected> {
    static std::string inline_type(Declarations&, Form) { return "string"; }
};

// What a command answers when it is no record.
template <>
struct Special<rows::NoValue> {
    static std::string inline_type(Declarations&, Form) { return "null"; }
};
template <>
struct Special<rows::NotRead> {
    static std::string inline_type(Declarations&, Form) { return "unknown"; }
};
template <>
struct Special<rows::Failure> {
    static std::string inline_type(Declarations&, Form) { return "never"; }
};
template <class... A>
struct Special<rows::OneOf<A...>> {
    static std::string inline_type(Declarations& d, Form form) { return alternatives<A...>(d, form); }
};
template <class M>
struct Special<rows::ProgressChannel<M>> {
    static std::string inline_type(Declarations& d, Form) {
        return "{ onmessage: (message: " + d.type<M>(Form::Written) + ") => void }";
    }
};

}  // namespace nuv::records
