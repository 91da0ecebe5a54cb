/*
 * Finds a newer signed release, downloads its package and releases the bytes to the caller only
 * after their signature has been verified. create comes first and refuses to make an Updater
 * without a readable public key; the endpoints must then be set before check, which turns the
 * manifest into an UpdateRecord. That record carries the address, signature, version and time
 * limit that download and verify work from. Check and download each build a fresh HTTP client from
 * the stored proxy and environment.
 */
#include "src/updates/updater.hpp"

#include <fmt/format.h>

#include <charconv>

#include "src/config/app_config.hpp"

namespace nuv::updates {
namespace fs = std::filesystem;
namespace {

// 256 MiB, the most memory set aside on the strength of an announced length; a larger package
// grows the buffer as it arrives.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{256} << 20;

// The first matching header decides, and the name is compared in lower case only. An unusable
// value counts as no announced length, which turns off the length check in download.
std::optional<std::uint64_t> content_length(const std::vector<client::Header>& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be a number that fits 64 bits: "120" gives 120, while "120 bytes",
        // an empty value or an overflow gives nothing.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}


}  // namespace

UpdaterSettings build_updater_settings() {
    // Settings that are absent or of the wrong JSON type keep their defaults: an empty key, which
    // makes create fail, and a required signed version.
    UpdaterSettings out;
    const auto context = config::build_application_context();
    out.current_version = context.version;
    if (auto updater = context.plugins.find("updater"); updater != context.plugins.end()) {
        if (const json::Value* key = updater->second.find("pubkey"); key && key->is_string())
            out.public_key = key->as_string();
        if (const json::Value* signed_version = updater->second.find("requireSignedVersion");
            signed_version && signed_version->is_bool())
            out.require_signed_version = signed_version->as_bool();
    }
    return out;
}

Result<Updater> Updater::create(const UpdaterSettings& settings, UpdateEnvironment env) {
    // A key from the environment replaces the build's key, even when it is blank.
    const std::string& text = env.public_key ? *env.public_key : settings.public_key;
    // A blank key gets its own message here instead of a parse error from read_public_key.
    if (client::trim_unicode_white_space(text).empty()) return fail("此版本未配置更新签名公钥，无法安装更新");
    auto key = NUV_TRY(read_public_key(text));
    return Updater(settings, key, std::move(env));
}

Result<std::optional<UpdateRecord>> Updater::check() const {
    if (endpoints_.empty()) return fail("no update manifest address is set");
    const UpdateClient client = make_update_client(settings_.current_version, timeout_, proxy_, env_);
    // Only the first endpoint is asked; further ones are not tried when it fails.
    auto manifest = NUV_TRY(fetch_manifest(client, endpoints_.front()));
    auto running = client::parse_semantic_version(settings_.current_version);
    if (!running) return fail(Error("当前版本号无效", running.error()));
    auto release = NUV_TRY(release_version(manifest.version));
    // An empty optional means up to date, as opposed to an error. It is returned before the
    // package entry is examined, so a missing package or signature is reported only for a newer
    // release.
    if (client::version_precedence(release, *running) != client::Ordering::Higher) return std::optional<UpdateRecord>{};
    auto entry = manifest.platforms.find(std::string(platform_key()));
    if (entry == manifest.platforms.end())
        return fail(fmt::format("the release has no package for the platform {}", platform_key()));
    if (!entry->second.signature || entry->second.signature->empty())
        return fail(fmt::format("the release package for {} carries no signature", platform_key()));
    // The timeout travels in the record, so the value set before check also limits the later
    // download. The version is stored in canonical form because verify compares it as text.
    return std::optional{UpdateRecord{release.text(), entry->second.url, *entry->second.signature, timeout_}};
}

Result<void> Updater::verify(const UpdateRecord& update, std::string_view bytes) const {
    auto verified = NUV_TRY(verify_signature(key_, update.signature, bytes));
    // A valid signature alone shows that the key signed these bytes, not for which release.
    // Requiring the version in the signed comment keeps an older signed package from being taken
    // for the offered one.
    if (settings_.require_signed_version) {
        auto named = signed_version(verified.trusted_comment);
        if (!named || client::trim_unicode_white_space(*named) != update.version)
            return fail(fmt::format("the signature was not made for version {}", update.version));
    }
    return {};
}

Result<std::shared_ptr<const std::string>> Updater::download(const UpdateRecord& update, const ChunkCallback& on_chunk,
                                                             const std::function<void()>& on_finished) const {
    const UpdateClient client = make_update_client(settings_.current_version, update.download_limit, proxy_, env_);
    auto bytes = std::make_shared<std::string>();
    // Filled by on_reply and read by on_body, for progress, and again by the length check after
    // the transfer.
    std::optional<std::uint64_t> total;
    client::HttpRequest request;
    request.url = update.download_url;
    request.headers.emplace_back("Accept", "application/octet-stream");
    request.max_body = MAX_UPDATE_PACKAGE;
    // The body of an error status is not part of a package; the status itself is reported below.
    request.read_body_for = [](long status) { return status >= 200 && status <= 299; };
    request.on_reply = [&](long, const std::vector<client::Header>& headers) {
        total = content_length(headers);
        // The announced length is the server's word: room for it is made only up to a modest size.
        if (total) bytes->reserve(std::min<std::uint64_t>(*total, RESERVE_LIMIT));
    };
    request.on_body = [&](std::span<const std::uint8_t> piece) {
        // Tested before appending, so the buffer does not grow past the limit even when no length
        // was announced. Returning false stops the transfer.
        if (bytes->size() + piece.size() > MAX_UPDATE_PACKAGE) return false;
        bytes->append(reinterpret_cast<const char*>(piece.data()), piece.size());
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
    };
    auto reply = NUV_TRY(client.get(std::move(request)));
    if (reply.status < 200 || reply.status > 299)
        return fail(fmt::format("the download failed with HTTP status {}", reply.status));
    // Catches a transfer that ended early with a clearer message than a failed signature. It needs
    // an announced length; otherwise the signature check is what finds the gap.
    if (total && bytes->size() != *total)
        return fail(fmt::format("the download ended after {} of {} bytes", bytes->size(), *total));
    // Marks the end of the transfer, not acceptance: verification follows and can still fail.
    if (on_finished) on_finished();
    NUV_TRY(verify(update, *bytes));
    // Handed out as const, so that holders of the pointer cannot change the bytes that were
    // verified.
    return std::shared_ptr<const std::string>(std::move(bytes));
}


}  // namespace nuv::updates
