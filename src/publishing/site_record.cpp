/*
 * Reads the kind part of a site record and writes whole records as compact JSON. On reading, the
 * codec sorts members with site_record_field_from_str, keeps those that are not fixed, and hands
 * them to content_as_site_source once the object is complete, since "kind" decides which of them
 * matter and may come last. Writing puts the members in one fixed order, with "kind" ahead of the
 * fields that depend on it.
 */
#include "src/publishing/site_record.hpp"

#include "protocol/json/write.hpp"

namespace nuv::publishing {

// "kind" and its fields come out as Other, like unknown keys. The codec uses the other values as
// indexes into its list of seen members, so their order in the enum must match its FIXED array.
SiteRecordField site_record_field_from_str(std::string_view key) {
    if (key == "id") return SiteRecordField::Id;
    if (key == "code") return SiteRecordField::Code;
    if (key == "settings") return SiteRecordField::Settings;
    if (key == "progress") return SiteRecordField::Progress;
    return SiteRecordField::Other;
}

namespace {

// One text field of the kind part: at most once, a string (or null where `nullable`).
struct TextField {
    std::string_view key;
    bool nullable = false;
    // Kept apart from `value` because a null credential leaves that empty but still counts: a
    // second "credential" after it is a duplicate.
    bool seen = false;
    std::optional<std::string> value;
};

std::expected<void, std::string> take(TextField& f, json::Value& v) {
    if (f.seen) return std::unexpected("duplicate field `" + std::string(f.key) + "`");
    f.seen = true;
    if (v.is_string()) f.value = std::move(v.as_string());
    else if (!(f.nullable && v.is_null()))
        return std::unexpected("invalid type: " + json::describe_unexpected(v) + ", expected a string");
    return {};
}

}  // namespace

std::expected<SiteSource, std::string> content_as_site_source(std::vector<json::Member> members) {
    const json::Value* tag = nullptr;
    for (const json::Member& m : members) {
        if (m.key != "kind") continue;
        if (tag) return std::unexpected("duplicate field `kind`");
        tag = &m.value;
    }
    if (!tag) return std::unexpected("missing field `kind`");
    bool subscribed;
    if (tag->is_string() && tag->as_string() == "published") subscribed = false;
    else if (tag->is_string() && tag->as_string() == "subscribed") subscribed = true;
    else if (tag->is_uint() && tag->as_uint() <= 1) subscribed = tag->as_uint() == 1;
    else
        return std::unexpected("unknown variant " + json::describe_unexpected(*tag) +
                               ", expected `published` or `subscribed`");

    TextField fields[3] = {{subscribed ? "localPath" : "path"}, {subscribed ? "rssUrl" : "owner"},
                           {"credential", true}};
    // With a count of 2, a published record's "credential" is skipped unread like any unknown
    // member, whatever its type and however often it appears.
    const std::size_t count = subscribed ? 3 : 2;
    for (json::Member& m : members)
        for (std::size_t i = 0; i < count; ++i)
            if (m.key == fields[i].key) {
                if (auto ok = take(fields[i], m.value); !ok) return std::unexpected(std::move(ok.error()));
            }
    // Only the first two fields are required; a missing credential reads the same as null.
    for (std::size_t i = 0; i < 2; ++i)
        if (!fields[i].value) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    if (subscribed)
        return site_source::Subscribed{std::move(*fields[0].value), std::move(*fields[1].value),
                                       std::move(fields[2].value)};
    return site_source::Published{std::move(*fields[0].value), std::move(*fields[1].value)};
}

// The codec's to_value parses this text and uses the result unchecked, so the output must be
// well-formed JSON for every record.
void write_site_record(std::string& out, const SiteRecord& r) {
    out += "{\"id\":";
    json::write_string(out, r.id);
    out += ",\"code\":";
    json::write_string(out, r.code);
    if (const auto* p = std::get_if<site_source::Published>(&r.source)) {
        out += ",\"kind\":\"published\",\"path\":";
        json::write_string(out, p->path);
        out += ",\"owner\":";
        json::write_string(out, p->owner);
    } else {
        // Relies on the variant having just two alternatives; with a third, std::get would throw
        // here.
        const auto& s = std::get<site_source::Subscribed>(r.source);
        out += ",\"kind\":\"subscribed\",\"localPath\":";
        json::write_string(out, s.local_path);
        out += ",\"rssUrl\":";
        json::write_string(out, s.rss_url);
        out += ",\"credential\":";
        if (s.credential) json::write_string(out, *s.credential);
        else out += "null";
    }
    out += ",\"settings\":";
    json::write_value(out, r.settings);
    out += ",\"progress\":";
    json::write_value(out, r.progress);
    if (r.key_needs_reentry) {
        out += ",\"";
        out += KEY_NEEDS_REENTRY;
        out += "\":true";
    }
    out += '}';
}

void write_site_records(std::string& out, const std::vector<SiteRecord>& records) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        write_site_record(out, records[i]);
    }
    out += ']';
}

}  // namespace nuv::publishing
