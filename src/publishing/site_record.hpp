#pragma once
// The site records of publishing channels, as the site list passes them to the interface and a configuration
// package carries them: the fixed members, then a kind part told apart by "kind", which may stand anywhere in
// the object.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "protocol/json/codec.hpp"

namespace nuv::publishing {

namespace site_source {
// A site whose documents the user publishes from a local folder; `owner` is its management key.
struct Published {
    std::string path;
    std::string owner;
    friend bool operator==(const Published&, const Published&) = default;
};
// A site the user subscribes to; its documents arrive in `local_path` ("localPath"), its feed is `rss_url`
// ("rssUrl") and `credential` is the read credential, when the site store holds one.
struct Subscribed {
    std::string local_path;
    std::string rss_url;
    std::optional<std::string> credential;
    friend bool operator==(const Subscribed&, const Subscribed&) = default;
};
}  // namespace site_source

using SiteSource = std::variant<site_source::Published, site_source::Subscribed>;

struct SiteRecord {
    std::string id;
    std::string code;
    SiteSource source;
    json::Value settings;  // the site store's own values, carried unread
    json::Value progress;
    // The stored management key or read credential cannot be opened on this account (its data-protection
    // key is missing or another): the record stands without it ("owner" empty, "credential" null) until the
    // user enters it again. Written as "keyNeedsReentry": true after the other members, only when set; a
    // record saved with it set keeps the key that is stored.
    bool key_needs_reentry = false;
    friend bool operator==(const SiteRecord&, const SiteRecord&) = default;
};

inline constexpr std::string_view KEY_NEEDS_REENTRY = "keyNeedsReentry";

enum class SiteRecordField { Id, Code, Settings, Progress, Other };
SiteRecordField site_record_field_from_str(std::string_view key);

// The kind part from the members of a site record other than the four fixed ones, in the order met.
std::expected<SiteSource, std::string> content_as_site_source(std::vector<json::Member> members);

// A JSON array of site records in list order, compact.
void write_site_records(std::string& out, const std::vector<SiteRecord>& records);
void write_site_record(std::string& out, const SiteRecord& record);

}  // namespace nuv::publishing

namespace nuv::json {

// A site record has no array form; its kind part is read once the whole object is known.
template <>
struct Codec<publishing::SiteRecord> {
    using SiteRecord = publishing::SiteRecord;
    using Field = publishing::SiteRecordField;
    static constexpr std::string_view FIXED[] = {"id", "code", "settings", "progress"};

    template <class N>
    static bool read(N v, SiteRecord& out, Reader& r) {
        if (v.kind() != Kind::Object) return r.invalid_type(v, expecting());
        bool seen[4] = {};
        std::vector<Member> rest;
        const bool ok = v.members([&](std::string_view key, N value) {
            const Field f = publishing::site_record_field_from_str(key);
            if (f == Field::Other) {
                rest.push_back(Member{std::string(key), value.take_value()});
                return true;
            }
            const auto i = static_cast<std::size_t>(f);
            if (seen[i]) return r.duplicate_field(value, key);
            seen[i] = true;
            switch (f) {
                case Field::Id:
                case Field::Code:
                    if (value.kind() != Kind::String) return r.invalid_type(value, "a string");
                    value.take_string(f == Field::Id ? out.id : out.code);
                    return true;
                case Field::Settings: out.settings = value.take_value(); return true;
                default: out.progress = value.take_value(); return true;
            }
        });
        if (!ok) return false;
        for (std::size_t i = 0; i < 4; ++i)
            if (!seen[i]) return r.missing_field(v, FIXED[i]);
        out.key_needs_reentry = false;
        for (const Member& m : rest)
            if (m.key == publishing::KEY_NEEDS_REENTRY && m.value.is_bool() && m.value.as_bool())
                out.key_needs_reentry = true;
        auto source = publishing::content_as_site_source(std::move(rest));
        if (!source) return r.fail(v.offset(), std::move(source.error()));
        out.source = std::move(*source);
        return true;
    }
    static void write(std::string& out, const SiteRecord& x) { publishing::write_site_record(out, x); }
    static Value to_value(const SiteRecord& x) {
        std::string text;
        write(text, x);
        return *parse(text, ParseOptions{Duplicates::Keep, false});
    }
    static std::string expecting() { return "struct Record"; }
};

}  // namespace nuv::json
