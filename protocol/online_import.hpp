/*
 * Gives the JSON shape of everything that is asked about online imports, from single records up to
 * the request's arguments. OnlineImportArgs wraps an OnlineImportAction, a variant with one struct
 * per action, and its Apify alternative carries a second variant, ApifyAction, so a collection
 * request is nested two actions deep. In both variants the key "action" selects the alternative,
 * and the position in the list of names ties a name to its struct. The records Source, Connection,
 * ApiConfig and ApiRequest are shared by several actions. The types only carry values: nothing
 * here checks that fields agree with each other.
 */
#pragma once
// Online imports: the sources the local service imports documents from (document platforms, feeds, Apify actor
// runs, configured HTTP APIs), the requests relayed to the Apify collection service, and the action of the
// "online_import" request. The desktop reads these from the interface and forwards them; it never acts on them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

// ---- source records ----

enum class Platform : std::uint8_t { Feishu, Lark, Notion, Yuque, Github, Gitlab, Dingtalk, Ima, Rss, Apify, Api };
constexpr auto json_describe(const Platform*) {
    // Matched by position: "gitlab" is the sixth name and Gitlab the sixth enumerator. Inserting a
    // platform in only one of the lists would shift the meaning of all names after it.
    return json::names<Platform>("Platform", "feishu", "lark", "notion", "yuque", "github", "gitlab", "dingtalk",
                                 "ima", "rss", "apify", "api");
}

enum class SourceSchedule : std::uint8_t { Manual, HalfHourly, Hourly, EverySixHours, EveryTwelveHours, Daily };
constexpr auto json_describe(const SourceSchedule*) {
    // Same order as the enumerators; "every_six_hours" is fourth in both lists. Manual comes first
    // and is the default wherever a schedule is a member.
    return json::names<SourceSchedule>("SourceSchedule", "manual", "half_hourly", "hourly", "every_six_hours",
                                       "every_twelve_hours", "daily");
}

enum class ApiMethod : std::uint8_t { Get, Post };
// These names are upper case, unlike those of the other enumerations here, so "get" is not one of
// them.
constexpr auto json_describe(const ApiMethod*) { return json::names<ApiMethod>("ApiMethod", "GET", "POST"); }

// A language-model clean-up of each record of an API source.
struct ApiCleanup {
    std::string model;
    std::string prompt;
    friend bool operator==(const ApiCleanup&, const ApiCleanup&) = default;
};
// Both texts belong to a clean-up that is given. Having none is expressed by ApiConfig::cleanup
// being empty, not by empty texts in here.
constexpr auto json_describe(const ApiCleanup*) {
    using S = ApiCleanup;
    return json::record<S>("ApiCleanup", json::field("model", &S::model), json::field("prompt", &S::prompt));
}

// One HTTP request of an API source. The secret itself never travels here: `secret_header` names the header that
// receives it, and the value goes beside the record in the action.
struct ApiRequest {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    ApiMethod method = ApiMethod::Get;
    std::string url;
    // A list of pairs rather than a map, so the order is kept and a name may occur twice:
    // [["tag","a"],["tag","b"]] stays two entries.
    Pairs query;    // [name, value] pairs, in order
    Pairs headers;  // [name, value] pairs, in order
    std::string secret_header;
    // None and an empty text are different values: the first is a request without a body, the
    // second one whose body has no characters.
    std::optional<std::string> body;
    bool allow_lan = false;
    friend bool operator==(const ApiRequest&, const ApiRequest&) = default;
};
constexpr auto json_describe(const ApiRequest*) {
    using S = ApiRequest;
    // No field is marked or_default, so the initialisers of the struct, such as GET and allow_lan
    // = false, serve objects built in code and do not stand in for a missing `method` or
    // `allow_lan` in the JSON.
    return json::record<S>("ApiRequest", json::field("method", &S::method), json::field("url", &S::url),
                           json::field("query", &S::query), json::field("headers", &S::headers),
                           json::field("secret_header", &S::secret_header), json::field("body", &S::body),
                           json::field("allow_lan", &S::allow_lan));
}

// How a source of platform api fetches and shapes its records.
struct ApiConfig {
    // The same type that ApiSample sends on its own, so a request can be tried before the rest of
    // the configuration exists.
    ApiRequest request;
    std::string records_path;
    std::vector<std::string> fields;
    std::optional<std::string> dedup_field;
    std::optional<ApiCleanup> cleanup;
    friend bool operator==(const ApiConfig&, const ApiConfig&) = default;
};
constexpr auto json_describe(const ApiConfig*) {
    using S = ApiConfig;
    // dedup_field and cleanup lack skip_absent, so unlike Source::api they keep their place in the
    // written record when they are none.
    return json::record<S>("ApiConfig", json::field("request", &S::request),
                           json::field("records_path", &S::records_path), json::field("fields", &S::fields),
                           json::field("dedup_field", &S::dedup_field), json::field("cleanup", &S::cleanup));
}

// How a source is reached, without any secret: those travel beside it, in the `secret` and
// `auth_session` of Browse and Save. One layout serves every platform, so a field that a platform
// has no use for is still present.
struct Connection {
    Platform platform = Platform::Feishu;
    bool drive = false;
    bool user_access = false;  // the user's own access, granted by an account login
    std::string app_id;        // for apify sources: the actor
    std::string address;
    friend bool operator==(const Connection&, const Connection&) = default;
};
constexpr auto json_describe(const Connection*) {
    using S = Connection;
    // Only user_access may be missing, and then reads as false; a record without that key is still
    // accepted. The other four have to be there, even when app_id or address is empty.
    return json::record<S>("Connection", json::field("platform", &S::platform), json::field("drive", &S::drive),
                           json::field("user_access", &S::user_access).or_default(),
                           json::field("app_id", &S::app_id), json::field("address", &S::address));
}

// The complete description of a saved import, and what Save sends. Run, Cancel, Remove and History
// refer to something by `id` alone, so they make sense only once an id has been given out.
struct Source {
    std::string id;  // empty for a source not yet saved
    std::string name;
    Connection connection;
    std::vector<std::string> resources;
    std::string directory;
    SourceSchedule schedule = SourceSchedule::Manual;
    // Plain text that is neither parsed nor checked here. It is present with every schedule, so a
    // Manual source carries it too, possibly empty.
    std::string daily_time;
    bool paused = false;
    // Nothing in the type ties this to connection.platform; code that changes the platform has to
    // set or clear `api` along with it.
    std::optional<ApiConfig> api;  // only for platform api; left out when absent
    friend bool operator==(const Source&, const Source&) = default;
};
constexpr auto json_describe(const Source*) {
    using S = Source;
    // An absent `api` leaves no key behind, so records of the other platforms look as if the field
    // did not exist. `id` is written even when empty.
    return json::record<S>("Source", json::field("id", &S::id), json::field("name", &S::name),
                           json::field("connection", &S::connection), json::field("resources", &S::resources),
                           json::field("directory", &S::directory), json::field("schedule", &S::schedule),
                           json::field("daily_time", &S::daily_time), json::field("paused", &S::paused),
                           json::field("api", &S::api).skip_absent());
}

// ---- requests for the Apify collection service ----

// Which parts of each result record of a run become the document (JSON Pointer paths).
struct ApifyMapping {
    // Optional because an empty JSON Pointer is itself valid and means the whole record. A pointer
    // such as "/author/name" picks "Ann" out of {"author":{"name":"Ann"}}.
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> id;
    // Several paths are possible here, and their order is kept. An empty list, not none, says that
    // no part was chosen.
    std::vector<std::string> content;
    friend bool operator==(const ApifyMapping&, const ApifyMapping&) = default;
};
constexpr auto json_describe(const ApifyMapping*) {
    using S = ApifyMapping;
    return json::record<S>("ApifyMapping", json::field("title", &S::title), json::field("url", &S::url),
                           json::field("id", &S::id), json::field("content", &S::content));
}

namespace apify_action {
struct Store {
    std::string search;
    std::uint64_t offset = 0;
    friend bool operator==(const Store&, const Store&) = default;
};
// Has no members and so no description of its own: the name "get_connection" says everything. The
// comparison is still declared, because comparing two ApifyAction values requires one for every
// alternative; two values of this type are always equal.
struct GetConnection {
    friend bool operator==(const GetConnection&, const GetConnection&) = default;
};
// Sets up a whole connection in one request. It has the scheduling fields of Source, with the same
// types, but is a separate layout, so a change to one does not reach the other.
struct SaveConnection {
    std::string name;
    std::string actor;
    std::string reference;
    // Any JSON value, passed on as it is. Its shape depends on the actor, so no fixed struct could
    // describe it.
    json::Value input;
    std::string directory;
    SourceSchedule schedule = SourceSchedule::Manual;
    std::string daily_time;
    bool paused = false;
    friend bool operator==(const SaveConnection&, const SaveConnection&) = default;
};
struct RemoveConnection {
    friend bool operator==(const RemoveConnection&, const RemoveConnection&) = default;
};
struct Describe {
    std::string actor;
    friend bool operator==(const Describe&, const Describe&) = default;
};
// Names an actor, while Status, Cancel, Preview and Import name a run. A run therefore has to
// exist before any of those four can be sent.
struct Start {
    std::string actor;
    json::Value input;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Status {
    std::string run;
    friend bool operator==(const Status&, const Status&) = default;
};
// Stops a run and is distinct from online_import::Cancel, which takes an `id`. The two namespaces
// keep the equal names apart, and the variant names "ApifyAction::Cancel" and "Action::Cancel" do
// so in the descriptions.
struct Cancel {
    std::string run;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Preview {
    std::string run;
    friend bool operator==(const Preview&, const Preview&) = default;
};
struct Import {
    std::string run;
    std::string directory;
    std::uint64_t offset = 0;
    bool preset = false;
    // Not optional, so a mapping object goes along whatever `preset` says; its single paths may be
    // none and its content list empty.
    ApifyMapping mapping;
    friend bool operator==(const Import&, const Import&) = default;
};

constexpr auto json_describe(const Store*) {
    return json::struct_variant<Store>("ApifyAction::Store", json::field("search", &Store::search),
                                       json::field("offset", &Store::offset));
}
constexpr auto json_describe(const SaveConnection*) {
    using S = SaveConnection;
    // The last three fields may be missing.
    // {"name":"n","actor":"a","reference":"r","input":{},"directory":"d"} reads as schedule
    // Manual, an empty daily_time and paused = false.
    return json::struct_variant<S>("ApifyAction::SaveConnection", json::field("name", &S::name),
                                   json::field("actor", &S::actor), json::field("reference", &S::reference),
                                   json::field("input", &S::input), json::field("directory", &S::directory),
                                   json::field("schedule", &S::schedule).or_default(),
                                   json::field("daily_time", &S::daily_time).or_default(),
                                   json::field("paused", &S::paused).or_default());
}
constexpr auto json_describe(const Describe*) {
    return json::struct_variant<Describe>("ApifyAction::Describe", json::field("actor", &Describe::actor));
}
constexpr auto json_describe(const Start*) {
    return json::struct_variant<Start>("ApifyAction::Start", json::field("actor", &Start::actor),
                                       json::field("input", &Start::input));
}
constexpr auto json_describe(const Status*) {
    return json::struct_variant<Status>("ApifyAction::Status", json::field("run", &Status::run));
}
constexpr auto json_describe(const Cancel*) {
    return json::struct_variant<Cancel>("ApifyAction::Cancel", json::field("run", &Cancel::run));
}
constexpr auto json_describe(const Preview*) {
    return json::struct_variant<Preview>("ApifyAction::Preview", json::field("run", &Preview::run));
}
constexpr auto json_describe(const Import*) {
    using S = Import;
    return json::struct_variant<S>("ApifyAction::Import", json::field("run", &S::run),
                                   json::field("directory", &S::directory), json::field("offset", &S::offset),
                                   json::field("preset", &S::preset), json::field("mapping", &S::mapping));
}
}  // namespace apify_action

// A type of its own instead of an alias for the variant, so it can have its own json_describe in
// this namespace. The inherited constructors let it be built directly from any alternative, for
// example ApifyAction(apify_action::Status{"r1"}).
struct ApifyAction
    : std::variant<apify_action::Store, apify_action::GetConnection, apify_action::SaveConnection,
                   apify_action::RemoveConnection, apify_action::Describe, apify_action::Start,
                   apify_action::Status, apify_action::Cancel, apify_action::Preview, apify_action::Import> {
    using variant::variant;
};
constexpr auto json_describe(const ApifyAction*) {
    // The ten names follow the order of the alternatives: "status" is the seventh, as is
    // apify_action::Status. The fields stand beside the name, as in
    // {"action":"status","run":"r1"}. A new alternative needs its name at the same position.
    return json::internal<ApifyAction>("ApifyAction", "action", "store", "get_connection", "save_connection",
                                       "remove_connection", "describe", "start", "status", "cancel", "preview",
                                       "import")
        .order_numbers_from_text();
}

// ---- the online-import action ----
//
// Tokens, app secrets, credentials and sign-in sessions pass through unchanged; nothing here logs or keeps them.

namespace online_import {
// Wraps a request for the collection service together with the token it needs. Written out, it
// holds an action within an action:
// {"action":"apify","token":"t","connection":"c","request":{"action":"status","run":"r1"}}.
struct Apify {
    std::string token;
    std::optional<std::string> connection;  // the saved apify source the request concerns
    ApifyAction request;
    friend bool operator==(const Apify&, const Apify&) = default;
};
// Starts a login. AccountLoginStatus and CancelAccountLogin then refer to it by a `session`, which
// is not among these fields, so it has to be known from elsewhere before either can be sent.
struct AccountLogin {
    // Optional, unlike the platform in List and Connection, so code that reads it has to handle
    // none instead of assuming Feishu.
    std::optional<Platform> platform;
    std::string app_id;
    std::string app_secret;
    bool drive = false;
    friend bool operator==(const AccountLogin&, const AccountLogin&) = default;
};
struct AccountLoginStatus {
    std::string session;
    friend bool operator==(const AccountLoginStatus&, const AccountLoginStatus&) = default;
};
struct CancelAccountLogin {
    std::string session;
    friend bool operator==(const CancelAccountLogin&, const CancelAccountLogin&) = default;
};
struct List {
    Platform platform = Platform::Feishu;
    friend bool operator==(const List&, const List&) = default;
};
// Takes a Connection rather than a saved Source, so it also works while a source is still being
// set up.
struct Browse {
    // None when there is no saved source to refer to. Source::id expresses the same with an empty
    // text, so the two must be converted, not copied.
    std::optional<std::string> id;
    Connection connection;
    std::optional<std::string> secret;
    std::optional<std::string> auth_session;
    std::optional<std::string> parent;
    std::optional<std::string> cursor;
    friend bool operator==(const Browse&, const Browse&) = default;
};
// Carries the secret beside the request because ApiRequest only names the header for it.
struct ApiSample {
    std::optional<std::string> id;
    ApiRequest request;
    std::optional<std::string> secret;
    friend bool operator==(const ApiSample&, const ApiSample&) = default;
};
// Works on a response that is handed in, so unlike ApiSample it has no secret and no id; the
// configuration is given in full.
struct ApiPreview {
    ApiConfig config;
    json::Value response;  // required; null is a value
    friend bool operator==(const ApiPreview&, const ApiPreview&) = default;
};
// The secret and the login session go beside the source because Source has no field for them.
// Either may be none, which is not the same as an empty text.
struct Save {
    Source source;
    std::optional<std::string> secret;
    std::optional<std::string> auth_session;
    friend bool operator==(const Save&, const Save&) = default;
};
// `retry` has no or_default in its description, so the JSON has to state it even for an ordinary
// run.
struct Run {
    std::string id;
    bool retry = false;
    friend bool operator==(const Run&, const Run&) = default;
};
struct Cancel {
    std::string id;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct History {
    std::string id;
    friend bool operator==(const History&, const History&) = default;
};

constexpr auto json_describe(const Apify*) {
    // `connection` is not marked skip_absent, so none is written as a value and not left out.
    return json::struct_variant<Apify>("Action::Apify", json::field("token", &Apify::token),
                                       json::field("connection", &Apify::connection),
                                       json::field("request", &Apify::request));
}
constexpr auto json_describe(const AccountLogin*) {
    using S = AccountLogin;
    // Read under two names: "account_login" and the older "feishu_login" both lead to this layout.
    return json::struct_variant<S>("Action::AccountLogin", json::field("platform", &S::platform),
                                   json::field("app_id", &S::app_id), json::field("app_secret", &S::app_secret),
                                   json::field("drive", &S::drive));
}
constexpr auto json_describe(const AccountLoginStatus*) {
    return json::struct_variant<AccountLoginStatus>("Action::AccountLoginStatus",
                                                    json::field("session", &AccountLoginStatus::session));
}
constexpr auto json_describe(const CancelAccountLogin*) {
    return json::struct_variant<CancelAccountLogin>("Action::CancelAccountLogin",
                                                    json::field("session", &CancelAccountLogin::session));
}
constexpr auto json_describe(const List*) {
    return json::struct_variant<List>("Action::List", json::field("platform", &List::platform));
}
constexpr auto json_describe(const Browse*) {
    using S = Browse;
    return json::struct_variant<S>("Action::Browse", json::field("id", &S::id),
                                   json::field("connection", &S::connection), json::field("secret", &S::secret),
                                   json::field("auth_session", &S::auth_session), json::field("parent", &S::parent),
                                   json::field("cursor", &S::cursor));
}
constexpr auto json_describe(const ApiSample*) {
    using S = ApiSample;
    return json::struct_variant<S>("Action::ApiSample", json::field("id", &S::id),
                                   json::field("request", &S::request), json::field("secret", &S::secret));
}
constexpr auto json_describe(const ApiPreview*) {
    // `response` is a json::Value, so an object, a list, a number or null are all accepted, but
    // the key itself must be present.
    return json::struct_variant<ApiPreview>("Action::ApiPreview", json::field("config", &ApiPreview::config),
                                            json::field("response", &ApiPreview::response));
}
constexpr auto json_describe(const Save*) {
    return json::struct_variant<Save>("Action::Save", json::field("source", &Save::source),
                                      json::field("secret", &Save::secret),
                                      json::field("auth_session", &Save::auth_session));
}
constexpr auto json_describe(const Run*) {
    return json::struct_variant<Run>("Action::Run", json::field("id", &Run::id), json::field("retry", &Run::retry));
}
constexpr auto json_describe(const Cancel*) {
    return json::struct_variant<Cancel>("Action::Cancel", json::field("id", &Cancel::id));
}
constexpr auto json_describe(const Remove*) {
    return json::struct_variant<Remove>("Action::Remove", json::field("id", &Remove::id));
}
constexpr auto json_describe(const History*) {
    return json::struct_variant<History>("Action::History", json::field("id", &History::id));
}
}  // namespace online_import

// Everything the desktop asks of the local service about online imports. Read from the interface's argument by
// name only (older names of the account-login actions included); a request frame may also name it by number.
struct OnlineImportAction
    : std::variant<online_import::Apify, online_import::AccountLogin, online_import::AccountLoginStatus,
                   online_import::CancelAccountLogin, online_import::List, online_import::Browse,
                   online_import::ApiSample, online_import::ApiPreview, online_import::Save, online_import::Run,
                   online_import::Cancel, online_import::Remove, online_import::History> {
    using variant::variant;
};
constexpr auto json_describe(const OnlineImportAction*) {
    // The names follow the alternatives by position, counted from 0 in the aliases: "feishu_login"
    // with 1 means AccountLogin, 2 means AccountLoginStatus and 3 CancelAccountLogin. Inserting an
    // alternative before these would redirect the aliases and change the numbers used in request
    // frames, so new ones belong at the end of both lists.
    return json::internal<OnlineImportAction>("Action", "action", "apify", "account_login", "account_login_status",
                                              "cancel_account_login", "list", "browse", "api_sample", "api_preview",
                                              "save", "run", "cancel", "remove", "history")
        .alias("feishu_login", 1)
        .alias("feishu_login_status", 2)
        .alias("cancel_feishu_login", 3)
        .order_numbers_from_text();
}

// The arguments of the "online_import" request: {"action": {...}}, always an object.
struct OnlineImportArgs {
    // The key of this member and the tag inside the variant are both "action", so a full request
    // reads {"action":{"action":"list","platform":"notion"}}.
    OnlineImportAction action;
    friend bool operator==(const OnlineImportArgs&, const OnlineImportArgs&) = default;
};
constexpr auto json_describe(const OnlineImportArgs*) {
    // Without no_array_form the arguments could also arrive as a list; the mark limits this outer
    // level to an object and says nothing about the records inside it.
    return json::struct_variant<OnlineImportArgs>("Operation::OnlineImport",
                                                  json::field("action", &OnlineImportArgs::action))
        .no_array_form();
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/online_import.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::ApiCleanup, protocol::ApiRequest, protocol::ApiConfig, protocol::Connection, protocol::Source,
    protocol::ApifyMapping, protocol::apify_action::Store, protocol::apify_action::SaveConnection,
    protocol::apify_action::Describe, protocol::apify_action::Start, protocol::apify_action::Status,
    protocol::apify_action::Cancel, protocol::apify_action::Preview, protocol::apify_action::Import,
    protocol::ApifyAction, protocol::online_import::Apify, protocol::online_import::AccountLogin,
    protocol::online_import::AccountLoginStatus, protocol::online_import::CancelAccountLogin,
    protocol::online_import::List, protocol::online_import::Browse, protocol::online_import::ApiSample,
    protocol::online_import::ApiPreview, protocol::online_import::Save, protocol::online_import::Run,
    protocol::online_import::Cancel, protocol::online_import::Remove, protocol::online_import::History,
    protocol::OnlineImportAction, protocol::OnlineImportArgs)
