/*
 * Decides whether a newer release exists and where its package can be downloaded. check_for_update
 * runs the chain: the settings give a manifest address, a client is built for the one request, the
 * manifest is fetched and parsed, and its version is compared with the running one. A failing step
 * ends the chain with its error, so a caller gets either a complete UpdateInfo or a reason. The
 * client and the redirect callback inside it share one flag, through which get learns why an
 * exchange stopped. The updater builds on the same client, manifest and version functions.
 */
#include "src/updates/update_check.hpp"

#include <fmt/format.h>

#include "protocol/json/text.hpp"

namespace nuv::updates {
namespace {

// An error text, not an address: update_manifest_url returns it for a GitHub setting that does not
// have the form host/owner/repository.
constexpr std::string_view GITHUB_PROJECT = "请填写 GitHub 项目地址";

}  // namespace

// The pointer argument only picks the overload by type and is not read. The function must stay in
// the namespace of UpdateManifest so that the JSON reader can find it by argument-dependent
// lookup.
constexpr auto json_describe(const UpdateManifest*) {
    using M = UpdateManifest;
    return json::record<M>("UpdateManifest", json::field("version", &M::version),
                           json::field("notes", &M::notes).or_default(), json::field("platforms", &M::platforms));
}

// Chosen when compiling, from the target processor: a 32-bit build running on a 64-bit system
// still asks for the i686 package.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

// Removes repeated suffixes: "tool.git.git" becomes "tool", and ".git" becomes empty, which
// update_manifest_url then refuses.
std::string strip_git_suffix(std::string_view name) {
    while (name.ends_with(".git")) name.remove_suffix(4);
    return std::string(name);
}

Result<client::Url> check_update_url(std::string_view text) {
    auto url = client::parse_url(client::trim_unicode_white_space(text));
    if (!url) return fail(Error("更新地址无效", url.error()));
    if (url->scheme != "https" || url->host.empty() || url->has_user || url->has_password || !url->user.empty())
        return fail("更新地址必须使用 HTTPS，且不能包含账号或密码");
    return url;
}

Result<client::Url> update_manifest_url(const protocol::UpdateSettings& settings) {
    if (settings.source == protocol::UpdateSource::Website) return check_update_url(settings.website_url);
    auto project = NUV_TRY(check_update_url(settings.github_url));
    if (project.host != GITHUB_HOST || project.port) return fail(std::string(GITHUB_PROJECT));
    // A view into project.path, as are owner and repository below, so project must outlive them.
    std::string_view path = project.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return fail(std::string(GITHUB_PROJECT));
    const std::string_view owner = path.substr(0, slash);
    const std::string_view repository = path.substr(slash + 1);
    // Exactly two path parts are accepted; an address of a page inside the project, such as
    // "owner/tool/releases", still has a slash in the second part and fails here.
    if (owner.empty() || repository.empty() || repository.find('/') != std::string_view::npos)
        return fail(std::string(GITHUB_PROJECT));
    const std::string name = strip_git_suffix(repository);
    if (name.empty()) return fail(std::string(GITHUB_PROJECT));
    // GitHub answers this path with a redirect to the file of the latest release, so the client
    // has to follow redirects.
    return client::parse_url(
        fmt::format("https://{}/{}/{}/releases/latest/download/latest-v2.json", GITHUB_HOST, owner, name));
}

Result<client::SemanticVersion> release_version(std::string_view text) {
    // White space goes first, since a leading blank would hide the "v". " v1.4.0" becomes "1.4.0";
    // a capital "V" is left for the parser to judge.
    text = client::trim_unicode_white_space(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    auto version = client::parse_semantic_version(text);
    if (!version) return fail(Error("发布版本号无效", version.error()));
    return version;
}

namespace {

// The HTTP client's failure as an error with its detail as cause.
Error http_failure(const client::HttpError& e) {
    switch (e.kind) {
        case client::HttpFailure::Timeout: return Error("the request timed out", Error(e.detail));
        case client::HttpFailure::Connect: return Error("error sending request", Error(e.detail));
        case client::HttpFailure::BadRequest: return Error("error building request", Error(e.detail));
        default: return Error("error receiving response", Error(e.detail));
    }
}

}  // namespace

Result<client::HttpResponse> UpdateClient::get(client::HttpRequest request) const {
    request.method = "GET";
    request.headers.emplace_back("User-Agent", user_agent);
    // The flag outlives a request. Without this reset, a refusal from an earlier call would be
    // reported again for this one.
    refused_redirect->reset();
    auto reply = http.send(std::move(request));
    // Looked at before the reply, so that the refusal is reported as such whether the client
    // returns a stopped redirect as a failure or as a response.
    if (*refused_redirect)
        return fail(Error("error following redirect",
                          Error(fmt::format("a redirect to a non-HTTPS address is refused: {}",
                                            client::redact_url(**refused_redirect)))));
    if (!reply) return fail(http_failure(reply.error()));
    return std::move(*reply);
}

UpdateClient make_update_client(std::string_view running_version, std::chrono::seconds limit,
                                const std::optional<client::NetworkProxy>& proxy, const UpdateEnvironment& env) {
    client::HttpClientOptions options;
    // Connecting may not take longer than the whole request is allowed to.
    options.connect_timeout = std::min<std::chrono::milliseconds>(options.connect_timeout, limit);
    options.total_timeout = limit;
    options.proxy = proxy;
    // Shared ownership, because the callback moves into the HTTP client with the options while
    // UpdateClient keeps its own handle; a reference to a local would dangle once this function
    // returns.
    auto refused = std::make_shared<std::optional<std::string>>();
    options.redirects.max_follow = MAX_REDIRECTS;
    options.redirects.follow = [refused](const client::Url& next, unsigned) {
        if (next.scheme == "https") return true;
        *refused = next.text();
        return false;
    };
    // Runs last, so the environment's hook sees the finished options and its changes win.
    if (env.adjust_client) env.adjust_client(options);
    return UpdateClient{client::HttpClient(std::move(options)), fmt::format("NUV-Davo/{}", running_version), refused};
}

Result<UpdateManifest> fetch_manifest(const UpdateClient& client, const client::Url& address) {
    client::HttpRequest request;
    request.url = address.text();
    request.headers.emplace_back("Accept", "application/json");
    // 16 MiB, far below the limit for packages, as a manifest is a short text.
    request.max_body = 16u << 20;
    auto reply = NUV_TRY(client.get(std::move(request)));
    if (reply.status < 200 || reply.status > 299) return fail(fmt::format("更新检查失败（HTTP {}）", reply.status));
    auto manifest = json::read_text<UpdateManifest>(reply.body);
    if (!manifest) return fail(Error("error decoding response body", Error(manifest.error().to_string())));
    return std::move(*manifest);
}

Result<UpdateInfo> check_for_update(const protocol::UpdateSettings& settings, std::string_view running_version,
                                     const std::optional<client::NetworkProxy>& proxy, const UpdateEnvironment& env) {
    auto address = NUV_TRY(update_manifest_url(settings));
    const UpdateClient client = make_update_client(running_version, MANIFEST_REQUEST_LIMIT, proxy, env);
    auto manifest = NUV_TRY(fetch_manifest(client, address));
    auto running = client::parse_semantic_version(running_version);
    if (!running) return fail(Error("当前版本号无效", running.error()));
    auto release = NUV_TRY(release_version(manifest.version));
    // Tested before the comparison, so a pre-release is an error even when it is not newer than
    // the running version.
    if (!release.pre.empty()) return fail("更新源返回了预发布版本");
    // Equal and older releases both count as not available.
    const bool available = client::version_precedence(release, *running) == client::Ordering::Higher;
    UpdateInfo out{std::string(running_version), release.text(), available, std::move(manifest.notes), std::nullopt};
    // The platform entry matters only for a newer release: a manifest without a package for this
    // system is no error while the program is up to date.
    if (available) {
        auto entry = manifest.platforms.find(std::string(platform_key()));
        if (entry == manifest.platforms.end()) return fail("新版本尚未提供当前系统的安装包");
        // The package address comes from the manifest, not from the settings, so it has to pass
        // the same rules by itself.
        auto url = check_update_url(entry->second.url);
        if (!url) return fail(url.error());
        out.download_url = url->text();
    }
    return out;
}

}  // namespace nuv::updates
