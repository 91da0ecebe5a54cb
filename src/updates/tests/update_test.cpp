// The update rules, the signature check, the updater against a loopback release server and the package
// installation into a temporary program folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "client/tests/support/tools.hpp"
#include "src/updates/commands.hpp"
#include "src/updates/tests/release_fixture.hpp"
#include "src/updates/updater.hpp"

namespace nuv::updates {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;
using testing::SigningKey;

// Errors are compared as text, not by type. One with a cause reads as message, colon, cause, so
// rewording either part breaks the expectations below.
std::string text_of(const Error& e) { return error_to_string(e); }

protocol::UpdateSettings github(std::string url) {
    protocol::UpdateSettings s;
    s.source = protocol::UpdateSource::Github;
    s.github_url = std::move(url);
    return s;
}
protocol::UpdateSettings website(std::string url) {
    protocol::UpdateSettings s;
    s.source = protocol::UpdateSource::Website;
    s.website_url = std::move(url);
    return s;
}

// Both outcomes go through one string: the composed address on success, the error text on failure.
// Expected values are matched as prefixes, because the text for an address that cannot be parsed
// goes on with a detail the table leaves out.
TEST(UpdateAddresses, ManifestAddressRules) {
    const std::string project = "请填写 GitHub 项目地址";
    const std::string https_only = "更新地址必须使用 HTTPS，且不能包含账号或密码";
    struct Case {
        protocol::UpdateSettings settings;
        std::string expected;  // the address, or the start of the error text
    };
    const Case cases[] = {
        {github("https://github.com/owner/tool.git/"), "https://github.com/owner/tool/releases/latest/download/latest-v2.json"},
        {github("  HTTPS://github.com:443/owner/tool.git.git?x=1#f "), "https://github.com/owner/tool/releases/latest/download/latest-v2.json"},
        {github("https://github.com:8443/owner/tool"), project},
        {github("https://github.com/owner/tool/tree/main"), project},
        {github("https://github.com/owner//tool"), project},
        {github("https://www.github.com/owner/tool"), project},
        {github("https://github.com/owner/.git"), project},
        {github("https://github.com/owner"), project},
        {github(""), "更新地址无效: "},
        {github("http://github.com/owner/tool"), https_only},
        {website(""), "更新地址无效: "},
        {website("http://example.com/latest-v2.json"), https_only},
        {website("https://user@example.com/latest-v2.json"), https_only},
        {website("https://user:pw@example.com/latest-v2.json"), https_only},
        {website(" https://Example.com/update/latest-v2.json "), "https://example.com/update/latest-v2.json"},
    };
    for (const auto& c : cases) {
        auto url = update_manifest_url(c.settings);
        const std::string got = url ? url->text() : text_of(url.error());
        EXPECT_TRUE(got.starts_with(c.expected)) << c.settings.github_url << c.settings.website_url << " -> " << got;
        // An expected text ending in ": " promises a cause after it, so the message must be longer
        // than the prefix.
        if (!url && c.expected.ends_with(": ")) {
            EXPECT_GT(got.size(), c.expected.size()) << got;
        }
    }
    // The ending is taken off repeatedly, so `tool.git.git` loses both; the comparison is
    // case-sensitive, so `.GIT` stays part of the name.
    EXPECT_EQ(strip_git_suffix("tool.git.git"), "tool");
    EXPECT_EQ(strip_git_suffix("tool.GIT"), "tool.GIT");
}

// A signature (Base64 of the file) whose trusted comment names version 9.9.9 in place of 1.2.0 after signing.
std::string version_changed(const std::string& signature) {
    // Four Base64 characters decode to at most three bytes, so a buffer as long as the text is
    // large enough; `len` then tells how much of it was filled.
    std::vector<unsigned char> raw(signature.size());
    size_t len = 0;
    // No characters are passed as ignorable, so the signature must come in unwrapped; one from
    // wrap_76 would not decode past its first line break.
    sodium_base642bin(raw.data(), raw.size(), signature.data(), signature.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    std::string decoded(raw.begin(), raw.begin() + static_cast<long>(len));
    // Both texts have 13 characters, so the rest of the file keeps its place and just the trusted
    // comment differs. The input must have been signed for 1.2.0, or there is nothing to replace.
    decoded.replace(decoded.find("version:1.2.0"), 13, "version:9.9.9");
    return testing::to_base64(decoded);
}

// A valid signature is the baseline. The refusals after it change one thing at a time: the bytes
// cut to `package`, one byte added, another key, a signature that is not Base64, then the trusted
// comment. Without the baseline, a verifier that refused everything would pass them.
TEST(UpdateSignature, OnlyTheConfiguredKeyOverTheExactBytes) {
    SigningKey key, other;
    auto public_key = read_public_key(key.public_key_setting());
    ASSERT_TRUE(public_key) << text_of(public_key.error());
    const std::string bytes = "package bytes";
    auto good = verify_signature(*public_key, key.sign(bytes, "1.2.0"), bytes);
    ASSERT_TRUE(good) << text_of(good.error());
    EXPECT_EQ(signed_version(good->trusted_comment), "1.2.0");
    EXPECT_FALSE(verify_signature(*public_key, key.sign(bytes, "1.2.0"), bytes.substr(0, 7)));
    EXPECT_FALSE(verify_signature(*public_key, key.sign(bytes, "1.2.0"), bytes + "x"));
    EXPECT_FALSE(verify_signature(*public_key, other.sign(bytes, "1.2.0"), bytes));
    EXPECT_FALSE(verify_signature(*public_key, "not base64!", bytes));
    // A trusted comment changed after signing.
    auto forged = verify_signature(*public_key, version_changed(key.sign(bytes, "1.2.0")), bytes);
    ASSERT_FALSE(forged);
    // The bytes are unchanged, so the file signature still fits; this text shows that the second
    // signature, the one over the trusted comment, is what fails. signed_version reads the version
    // from that comment, which is why it has to be bound.
    EXPECT_EQ(text_of(forged.error()), "the trusted comment's signature does not match");

    auto empty = Updater::create(UpdaterSettings{"", true, "1.0.1"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(text_of(empty.error()), "此版本未配置更新签名公钥，无法安装更新");
    EXPECT_FALSE(read_public_key("bm90IGEga2V5"));
}

// Runs legacy and prehashed signatures, wrapped or not, through the same checks; the third
// argument of sign selects the legacy form. A form accepted without looking at the bytes would
// pass the first half of the loop and fail the second.
TEST(UpdateSignature, LegacySignaturesAndWrappedBase64) {
    SigningKey key, other;
    const std::string bytes = "package bytes";
    // The setting as `base64 minisign.pub` writes it: wrapped at 76 columns.
    auto public_key = read_public_key(testing::wrap_76(key.public_key_setting()));
    ASSERT_TRUE(public_key) << text_of(public_key.error());
    struct Case {
        const char* what;
        std::string signature;
    } cases[] = {
        {"legacy", key.sign(bytes, "1.2.0", true)},
        {"prehashed, wrapped", testing::wrap_76(key.sign(bytes, "1.2.0"))},
        {"legacy, wrapped", testing::wrap_76(key.sign(bytes, "1.2.0", true))},
    };
    for (const auto& c : cases) {
        auto good = verify_signature(*public_key, c.signature, bytes);
        ASSERT_TRUE(good) << c.what << ": " << text_of(good.error());
        EXPECT_EQ(signed_version(good->trusted_comment), "1.2.0") << c.what;
        // The same checks as ever: the exact bytes, the configured key.
        auto changed = verify_signature(*public_key, c.signature, bytes + "x");
        ASSERT_FALSE(changed) << c.what;
        // The text names the file check, so the extra byte is caught there and the refusal does
        // not come from reading the wrapped or legacy form.
        EXPECT_EQ(text_of(changed.error()), "the signature does not match the downloaded file") << c.what;
    }
    EXPECT_FALSE(verify_signature(*public_key, other.sign(bytes, "1.2.0", true), bytes));
    // A legacy signature's trusted comment is bound as well.
    auto forged = verify_signature(*public_key, version_changed(key.sign(bytes, "1.2.0", true)), bytes);
    ASSERT_FALSE(forged);
    EXPECT_EQ(text_of(forged.error()), "the trusted comment's signature does not match");
}

// The other signature tests rely on the fixture's signer, so a mistake shared by signer and
// verifier could go unseen. Here the minisign tool makes the keys and signatures, and the verifier
// has to accept them as written.
TEST(UpdateSignature, WhatMinisignSigns) {
    if (!nuv::testing::have_tool("minisign")) GTEST_SKIP() << "minisign is not installed";
    // mkdtemp writes the unique name over the X characters in place, so it needs a mutable string,
    // and `dir` can be taken from it only after the call.
    std::string made = (fs::temp_directory_path() / "nuv-minisign-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path dir = made;
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    const std::string package = "the release package\n";
    std::ofstream(dir / "package.zip", std::ios::binary) << package;
    // `-W` makes a key without a password; otherwise minisign would ask for one and the test could
    // not run unattended.
    ASSERT_EQ(nuv::testing::run_tool({"minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"}, dir), 0);
    // The setting is the Base64 of the whole key file, comment line included, which is why text
    // that already holds Base64 is encoded once more.
    auto public_key = read_public_key(testing::wrap_76(testing::to_base64(read(dir / "key.pub"))));
    ASSERT_TRUE(public_key) << text_of(public_key.error());
    for (bool legacy : {false, true}) {
        // Both rounds write the same `package.minisig`, so it is read again after each signing.
        // The trusted comment is given explicitly, with a tab between its fields, because
        // signed_version needs the `version:` field in it.
        std::vector<std::string> sign{"minisign", "-S", "-s", "key.sec", "-m", "package.zip", "-x", "package.minisig",
                                      "-t", "timestamp:1700000000\tversion:1.2.0"};
        if (legacy) sign.push_back("-l");
        ASSERT_EQ(nuv::testing::run_tool(sign, dir), 0);
        // minisign itself verifies either form.
        EXPECT_EQ(nuv::testing::run_tool({"minisign", "-V", "-q", "-p", "key.pub", "-m", "package.zip", "-x", "package.minisig"}, dir), 0);
        const std::string signature = testing::wrap_76(testing::to_base64(read(dir / "package.minisig")));
        auto good = verify_signature(*public_key, signature, package);
        ASSERT_TRUE(good) << (legacy ? "legacy: " : "prehashed: ") << text_of(good.error());
        EXPECT_EQ(signed_version(good->trusted_comment), "1.2.0");
        EXPECT_FALSE(verify_signature(*public_key, signature, package + "x")) << legacy;
        EXPECT_FALSE(verify_signature(*public_key, read(dir / "package.minisig"), "another package")) << legacy;
    }
    fs::remove_all(dir);
}

// Checks manifests from the loopback server as a program of version 1.0.1 would. check() sets the
// manifest before it asks, so one test can try many manifests on the same server.
class UpdateCheck : public ::testing::Test {
protected:
    Result<UpdateInfo> check(const std::string& manifest) {
        server.set_manifest(manifest);
        return check_for_update(website(server.manifest_url()), "1.0.1", std::nullopt, server.environment(key));
    }
    // Gives a result as JSON and a failure as its error text, so one string comparison covers
    // either outcome and prints something readable when the other one occurs.
    std::string check_text(const std::string& manifest) {
        auto r = check(manifest);
        return r ? json::to_text(*r) : text_of(r.error());
    }
    SigningKey key;
    ReleaseServer server;
};

TEST_F(UpdateCheck, ReleasesAgainstTheRunningVersion) {
    const std::string url = server.package_url();
    // Doubled braces are fmt's escape for single ones. The Windows entry's address is no full URL,
    // so it would stand out if the check took it instead of the linux-x86_64 entry, which these
    // tests expect to be the running system's.
    auto manifest = [&](std::string version, std::string extra = ",\"notes\":\"N\"", std::string package_url = "") {
        return fmt::format(R"({{"version":"{}"{},"platforms":{{"linux-x86_64":{{"url":"{}"}},"windows-x86_64":{{"url":"x"}}}}}})",
                           version, extra, package_url.empty() ? url : package_url);
    };
    // The outer spaces and both leading `v` letters are dropped; what is compared and reported is
    // 1.2.0, newer than 1.0.1.
    EXPECT_EQ(check_text(manifest(" vv1.2.0 ")),
              R"({"current_version":"1.0.1","latest_version":"1.2.0","available":true,"notes":"N","download_url":"https://site.test/nuv-davo.zip"})");
    // With nothing newer no package is needed, so an empty `platforms` is accepted and the address
    // is null. Further down, a missing entry for this system is an error, because there 1.2.0
    // would have to be installed.
    EXPECT_EQ(check_text(R"({"version":"1.0.1","platforms":{}})"),
              R"({"current_version":"1.0.1","latest_version":"1.0.1","available":false,"notes":"","download_url":null})");
    // Build metadata after `+` has no rank in semantic versioning: 1.0.1+7 counts as equal to
    // 1.0.1 and is not offered, though its full text is reported.
    EXPECT_EQ(check_text(R"({"version":"1.0.1+7","platforms":{}})"),
              R"({"current_version":"1.0.1","latest_version":"1.0.1+7","available":false,"notes":"","download_url":null})");
    EXPECT_EQ(check_text(R"({"version":"0.9.0","platforms":{}})").find("\"available\":false") != std::string::npos, true);
    // 1.0.0-beta.1 is older than 1.0.1 and could have passed as "no update"; the error shows that
    // a pre-release is refused whatever its rank.
    EXPECT_EQ(check_text(manifest("1.0.0-beta.1")), "更新源返回了预发布版本");
    EXPECT_TRUE(check_text(manifest("1.2")).starts_with("发布版本号无效: ")) << check_text(manifest("1.2"));
    EXPECT_EQ(check_text(R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://x.test/a"}}})"),
              "新版本尚未提供当前系统的安装包");
    // The package address obeys the same rule as the manifest's own, so a manifest fetched over
    // HTTPS cannot lead to a plain HTTP download.
    EXPECT_EQ(check_text(manifest("1.2.0", "", "http://site.test/nuv-davo.zip")),
              "更新地址必须使用 HTTPS，且不能包含账号或密码");
    // A repeated platform key: the later entry.
    EXPECT_NE(check_text(R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"http://a"},"linux-x86_64":{"url":"https://b.test/p"}}})")
                  .find("https://b.test/p"),
              std::string::npos);
    // An absent `platforms` is a decoding error, unlike the empty one accepted above for an
    // unchanged version.
    EXPECT_TRUE(check_text(R"({"version":"1.2.0"})").starts_with("error decoding response body: missing field `platforms`"))
        << check_text(R"({"version":"1.2.0"})");
    EXPECT_TRUE(check_text(R"({"version":"1.2.0","platforms":{"linux-x86_64":{}}})").starts_with("error decoding response body: "));
    ASSERT_FALSE(server.user_agents().empty());
    // The agent carries the running version, not the offered one; `back()` belongs to the last
    // request made above.
    EXPECT_EQ(server.user_agents().back(), "NUV-Davo/1.0.1");
}

TEST_F(UpdateCheck, StatusAndRedirectFailures) {
    auto missing = check_for_update(website("https://site.test/nothing.json"), "1.0.1", std::nullopt, server.environment(key));
    ASSERT_FALSE(missing);
    EXPECT_EQ(text_of(missing.error()), "更新检查失败（HTTP 404）");

    nuv::testing::PlainHttpServer redirector([&](const nuv::testing::PlainRequest&) {
        return nuv::testing::PlainResponse{302, {{"Location", "http://127.0.0.1:1/latest-v2.json"}}, ""};
    }, true);
    // The hook set on this copy has to supply both parts of the connection: the redirector's
    // certificate authority, and the mapping of site.test:443 to its loopback port. The address
    // can then keep its HTTPS name without any DNS entry.
    UpdateEnvironment env = server.environment(key);
    env.adjust_client = [&](client::HttpClientOptions& o) {
        o.ca_file = redirector.ca_file();
        o.connect_to = {fmt::format("site.test:443:127.0.0.1:{}", redirector.port())};
    };
    auto redirected = check_for_update(website("https://site.test/latest-v2.json"), "1.0.1", std::nullopt, env);
    ASSERT_FALSE(redirected);
    // An attempt to connect to the target would fail in other words, so the exact text shows that
    // the redirect is refused for its scheme.
    EXPECT_EQ(text_of(redirected.error()),
              "error following redirect: a redirect to a non-HTTPS address is refused: http://127.0.0.1:1/latest-v2.json");
}

// Only what the proxy saw is asserted; the outcome of the check is just printed on failure. An
// HTTPS request through an HTTP proxy opens with CONNECT, and an empty list would mean that the
// proxy was bypassed.
TEST_F(UpdateCheck, GoesThroughTheProxy) {
    nuv::testing::TestProxy proxy;
    client::NetworkProxy through;
    through.https_proxy = *client::parse_url(fmt::format("http://127.0.0.1:{}", proxy.port()));
    server.publish("1.2.0", "p", key.sign("p", "1.2.0"));
    auto checked = check_for_update(website(server.manifest_url()), "1.0.1", through, server.environment(key));
    ASSERT_FALSE(proxy.seen().empty()) << (checked ? json::to_text(*checked) : text_of(checked.error()));
    EXPECT_TRUE(proxy.seen().front().starts_with("CONNECT ")) << proxy.seen().front();
}

// Adds an Updater for the same server. A test publishes a release first, then calls updater(),
// check() and download() in that order, since download() takes what check() found.
class UpdaterDownload : public UpdateCheck {
protected:
    Result<Updater> updater() {
        // The same settings fail in the signature test for want of a public key; the environment
        // made from `key` is what lets them work here.
        auto u = Updater::create(UpdaterSettings{"", true, "1.0.1"}, server.environment(key));
        if (u) u->set_endpoints({*client::parse_url(server.manifest_url())});
        return u;
    }
};

TEST_F(UpdaterDownload, ProgressThenVerifiedBytes) {
    const std::string package = testing::program_package("new", 300000);
    server.publish("1.2.0", package, key.sign(package, "1.2.0"));
    auto u = updater();
    ASSERT_TRUE(u) << text_of(u.error());
    auto found = u->check();
    // There are two layers: the Result tells whether the check worked, the value inside it whether
    // there is an update. The failure message keeps them apart.
    ASSERT_TRUE(found && *found) << (found ? "none" : text_of(found.error()));
    EXPECT_EQ((*found)->version, "1.2.0");

    // The first round uses the download that publish set up, with its length stated; the second
    // sends the same bytes without one, so the total is nullopt. One `found` serves both rounds.
    for (bool known_length : {true, false}) {
        if (!known_length) server.set_download({200, {}, package, true});
        std::uint64_t received = 0;
        std::vector<std::optional<std::uint64_t>> totals;
        bool finished = false;
        // The progress callback gets the size of the piece just received, not a running sum, so
        // the test adds the pieces up and expects the package size.
        auto bytes = u->download(
            **found, [&](std::size_t n, std::optional<std::uint64_t> total) { received += n, totals.push_back(total); },
            [&] { finished = true; });
        ASSERT_TRUE(bytes) << text_of(bytes.error());
        EXPECT_EQ(**bytes, package);
        EXPECT_EQ(received, package.size());
        EXPECT_TRUE(finished);
        ASSERT_FALSE(totals.empty());
        // Naming the optional type gives both arms a common type; a plain size and nullopt have
        // none.
        EXPECT_EQ(totals.front(), known_length ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
    }
}

// check() still has to offer the update in each case, and download() has to refuse it. The error
// must also name the expected cause, so that a case refused for some unrelated reason does not
// pass.
TEST_F(UpdaterDownload, BadSignatureTruncatedDownloadAndUnsignedVersionAreRefused) {
    SigningKey stranger;
    const std::string package = testing::program_package("new", 100000);
    struct Case {
        std::string name;
        std::string signature;
        std::optional<nuv::testing::PlainResponse> download;
        std::string cause;
    };
    // The truncated reply ends after half of the package, so the transfer itself fails. In "other
    // version signed" the bytes and the key are right, but the trusted comment names 1.1.0 while
    // the manifest offers 1.2.0; without that check an older signed package could be handed out as
    // the new release.
    const Case cases[] = {
        {"other key", stranger.sign(package, "1.2.0"), std::nullopt, "another key"},
        {"tampered bytes", key.sign(package, "1.2.0"), nuv::testing::PlainResponse{200, {}, package + "x"}, "does not match"},
        {"truncated", key.sign(package, "1.2.0"),
         nuv::testing::PlainResponse{200, {}, package, false, package.size() / 2}, "error receiving response"},
        {"other version signed", key.sign(package, "1.1.0"), std::nullopt, "not made for version 1.2.0"},
        {"server error", key.sign(package, "1.2.0"), nuv::testing::PlainResponse{500, {}, "oops"}, "HTTP status 500"},
    };
    for (const auto& c : cases) {
        server.publish("1.2.0", package, c.signature);
        // Set anew in each round, so that the cut-off reply of "truncated" cannot be served to
        // "other version signed".
        server.set_download(c.download ? *c.download : nuv::testing::PlainResponse{200, {}, package});
        auto u = updater();
        ASSERT_TRUE(u);
        auto found = u->check();
        ASSERT_TRUE(found && *found) << c.name;
        auto bytes = u->download(**found, {}, {});
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_NE(text_of(bytes.error()).find(c.cause), std::string::npos) << c.name << ": " << text_of(bytes.error());
    }
}

// A small installation in a root of its own. Staging happens beside the program folder, so root
// holds nothing else and siblings() shows any leftover at once. The packages here have no
// `only-old`, so its absence after an install tells replacing from merging.
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / fmt::format("nuv-program-{}", randombytes_random());
        program = root / "nuv-davo";
        fs::create_directories(program / "bin");
        put(program / "nuv-davo", "old");
        put(program / "bin/nuv", "old cli");
        put(program / "only-old", "gone after the update");
    }
    void TearDown() override { fs::remove_all(root); }
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string get(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // directory_iterator promises no order; the comparisons hold because they expect a single
    // name.
    std::vector<fs::path> siblings() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename());
        return out;
    }
    fs::path root, program;
};

// Staging and installing are checked apart: the first may write only beside the program folder,
// the second swaps the folders. The link target and the owner's execute bit show that both survive
// unpacking and the swap.
TEST_F(ProgramFolder, InstallReplacesTheWholeFolder) {
    auto staged = stage_update(testing::program_package("new"), program);
    ASSERT_TRUE(staged) << text_of(staged.error());
    EXPECT_EQ(get(program / "nuv-davo"), "old");  // nothing changes before the exchange
    ASSERT_TRUE(staged->install());
    EXPECT_EQ(get(program / "nuv-davo"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(get(program / "bin/nuv"), "cli new");
    EXPECT_FALSE(fs::exists(program / "only-old"));
    EXPECT_EQ(fs::read_symlink(program / "lib/libx.so.1"), "libx.so.1.0");
    struct stat st{};
    ASSERT_EQ(::stat((program / "nuv-davo").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(siblings(), std::vector<fs::path>{"nuv-davo"});  // the old files and the staging folder are gone
}

TEST_F(ProgramFolder, PackagesOfOtherProducers) {
    // A folder entry marked only by its mode keeps its whole name, with or without content below it.
    auto staged = stage_update(testing::zip_package({{"nuv-davo", "x", 0100755},
                                                     {"bin", "", 040755},
                                                     {"bin/nuv", "cli", 0100755},
                                                     {"share", "", 040755}}),
                               program);
    ASSERT_TRUE(staged) << text_of(staged.error());
    EXPECT_TRUE(fs::is_directory(staged->folder() / "bin"));
    EXPECT_TRUE(fs::is_directory(staged->folder() / "share"));
    // `bi` and `shar` are what would appear if the last character were cut as though it were a
    // trailing "/".
    EXPECT_FALSE(fs::exists(staged->folder() / "bi"));
    EXPECT_FALSE(fs::exists(staged->folder() / "shar"));
    // Assigning an empty object deletes the staged folder at once, through the move assignment,
    // without touching the program folder.
    staged = StagedUpdate();

    // Python's zipfile: written-out data has a mode without type bits, a folder may be marked by mode alone.
    if (nuv::testing::have_tool("python3")) {
        // `exe` gets permission bits without a file type, `bin/nuv` the 0600 that writestr gives
        // to a plain name, and `lib` is a folder by its mode with no "/" in its name. The checks
        // below look for exactly these.
        const std::string program_text =
            "import zipfile\n"
            "z = zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED)\n"
            "exe = zipfile.ZipInfo('nuv-davo'); exe.external_attr = 0o755 << 16\n"
            "z.writestr(exe, '#!/bin/sh\\necho python\\n')\n"
            "z.writestr('bin/nuv', 'cli')\n"
            "lib = zipfile.ZipInfo('lib'); lib.create_system = 3; lib.external_attr = (0o40755 << 16) | 0x10\n"
            "z.writestr(lib, '')\n"
            "z.close()\n";
        ASSERT_EQ(nuv::testing::run_tool({"python3", "-c", program_text}, root), 0);
        // The package text is a temporary that ends with this statement. That suffices, because
        // the result holds unpacked files and no view of the archive.
        staged = stage_update(get(root / "py.zip"), program);
        fs::remove(root / "py.zip");
        ASSERT_TRUE(staged) << text_of(staged.error());
        struct stat st{};
        ASSERT_EQ(::lstat((staged->folder() / "nuv-davo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mode has to be exactly 0755, whatever umask the tests run under.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_EQ(::lstat((staged->folder() / "bin/nuv").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(get(staged->folder() / "bin/nuv"), "cli");
        EXPECT_TRUE(fs::is_directory(staged->folder() / "lib"));
        staged = StagedUpdate();
    }

    // Info-ZIP, as a release is packed from a program folder: folders, a program, a library's version link.
    if (nuv::testing::have_tool("zip")) {
        const fs::path made = root / "made";
        fs::create_directories(made / "bin");
        fs::create_directories(made / "lib");
        put(made / "nuv-davo", "#!/bin/sh\necho zip\n");
        // A file made by ofstream has no execute bit, and a package whose program file lacks it is
        // refused.
        fs::permissions(made / "nuv-davo", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        put(made / "bin/nuv", "cli");
        put(made / "lib/libx.so.1.0", "library");
        fs::create_symlink("libx.so.1.0", made / "lib/libx.so.1");
        // Run inside `made`, so that entry names start at the folder's content. `-y` stores links
        // as links rather than copies of their targets, and the archive is written outside the
        // folder being packed.
        ASSERT_EQ(nuv::testing::run_tool({"zip", "-q", "-r", "-y", "../info.zip", "."}, made), 0);
        // `made` and then the archive are removed before the install, so that siblings() shows
        // just what the update left.
        fs::remove_all(made);
        staged = stage_update(get(root / "info.zip"), program);
        fs::remove(root / "info.zip");
        ASSERT_TRUE(staged) << text_of(staged.error());
        ASSERT_TRUE(staged->install());
        EXPECT_EQ(get(program / "nuv-davo"), "#!/bin/sh\necho zip\n");
        EXPECT_EQ(get(program / "bin/nuv"), "cli");
        EXPECT_EQ(fs::read_symlink(program / "lib/libx.so.1"), "libx.so.1.0");
        EXPECT_EQ(get(program / "lib/libx.so.1"), "library");
        EXPECT_EQ(siblings(), std::vector<fs::path>{"nuv-davo"});
    }
}

// A program folder that the user cannot change (a system package), or one in a folder they cannot change, is
// refused before anything is unpacked, with a message that says so; no staging folder is left beside it.
TEST_F(ProgramFolder, AnUnwritableProgramFolderIsRefusedUntouched) {
    // The first round locks the program folder, the second its parent. Both must be writable,
    // since staging and the swap happen in the parent.
    for (const bool parent : {false, true}) {
        testing::UnwritableFolder locked(parent ? root : program);
        if (!locked.held()) GTEST_SKIP() << "this file system cannot make a folder unwritable";
        auto staged = stage_update(testing::program_package("new"), program);
        ASSERT_FALSE(staged) << parent;
        // The message names the program folder even when its parent is the locked one, and goes on
        // with the system's reason.
        EXPECT_TRUE(text_of(staged.error()).starts_with("程序文件夹不可写入：" + program.string() + ": ")) << text_of(staged.error());
        EXPECT_EQ(get(program / "nuv-davo"), "old");
        EXPECT_EQ(siblings(), std::vector<fs::path>{"nuv-davo"});
    }
}

TEST_F(ProgramFolder, UnsafeOrIncompletePackagesChangeNothing) {
    const std::vector<testing::PackageEntry> program_file{{"nuv-davo", "x", 0100755}};
    // Puts a valid program file first, so a refusal must come from the added entry. By then the
    // staging folder already holds a file and has to be cleared away.
    auto with = [&](testing::PackageEntry e) {
        auto entries = program_file;
        entries.push_back(std::move(e));
        return testing::zip_package(entries);
    };
    // `a/../../escape` climbs out in the middle of a name, not at its start. The links have
    // harmless names and are judged by their targets. In the last two packages the program file is
    // missing at the top level, or is there as 0100644 without an execute bit.
    const std::pair<std::string, std::string> cases[] = {
        {with({"../escape", "x"}), "unsafe path"},
        {with({"a/../../escape", "x"}), "unsafe path"},
        {with({"/etc/escape", "x"}), "unsafe path"},
        {with({"link", "/etc", 0120777}), "link that leaves it"},
        {with({"link", "../outside", 0120777}), "link that leaves it"},
        {testing::zip_package({{"bin/nuv", "x", 0100755}}), "no program file"},
        {testing::zip_package({{"nuv-davo", "x", 0100644}}), "no program file"},
        {"not a zip", "not a ZIP archive"},
    };
    for (const auto& [package, cause] : cases) {
        auto staged = stage_update(package, program);
        ASSERT_FALSE(staged) << cause;
        EXPECT_NE(text_of(staged.error()).find(cause), std::string::npos) << text_of(staged.error());
        EXPECT_EQ(get(program / "nuv-davo"), "old");
        EXPECT_EQ(siblings(), std::vector<fs::path>{"nuv-davo"}) << cause;
    }
    // The staging folder lies directly under root, so this is where `../escape` would have landed.
    EXPECT_FALSE(fs::exists(root / "escape"));
}

// Members keep the order in which they were pushed, each level adds two spaces, empty objects and
// arrays stay on one line, and no newline follows the end.
TEST(PrettyJson, OneMemberPerLine) {
    json::Value v = json::Object{};
    v.push("a", json::Value(1));
    json::Value list = json::Array{json::Value("x"), json::Value(json::Object{})};
    v.push("b", std::move(list));
    v.push("c", json::Value(json::Array{}));
    EXPECT_EQ(pretty_json(v), "{\n  \"a\": 1,\n  \"b\": [\n    \"x\",\n    {}\n  ],\n  \"c\": []\n}");
}

}  // namespace
}  // namespace nuv::updates
