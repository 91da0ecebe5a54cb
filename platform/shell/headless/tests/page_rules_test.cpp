#include "platform/shell/headless/page_rules.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace nuv::shell::headless {
namespace {

const PolicyAddresses ADDRESSES{
    .script_hash = "'sha256-AAAA'",
    .ipc_origin = "http://ipc.localhost:4000",
    .schemes = {{"nuv-media", "http://nuv-media.localhost:4000"}},
};

struct PolicyCase {
    const char* policy;
    const char* adapted;
};
// Shown in test names: the input, which says what the case is about.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << '[' << c.policy << ']'; }

class AdaptPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(AdaptPolicy, AddsTheBridgeAddresses) {
    EXPECT_EQ(adapt_policy(GetParam().policy, ADDRESSES), GetParam().adapted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdaptPolicy,
    ::testing::Values(
        // The application's own policy: transport and media scheme named, both get the bridge's origin.
        PolicyCase{"default-src 'self'; script-src 'self'; media-src 'self' nuv-media: http://nuv-media.localhost "
                   "https://nuv-media.localhost; connect-src ipc: http://ipc.localhost http://127.0.0.1:1420",
                   "default-src 'self'; script-src 'self' 'sha256-AAAA'; media-src 'self' nuv-media: "
                   "http://nuv-media.localhost https://nuv-media.localhost http://nuv-media.localhost:4000; "
                   "connect-src ipc: http://ipc.localhost http://127.0.0.1:1420 http://ipc.localhost:4000"},
        // Without connect-src the transport is added beside what default-src allows.
        PolicyCase{"default-src 'self' data:", "default-src 'self' data: 'sha256-AAAA'; connect-src 'self' data: "
                                               "http://ipc.localhost:4000"},
        PolicyCase{"default-src 'none'", "default-src 'sha256-AAAA'; connect-src http://ipc.localhost:4000"},
        PolicyCase{"connect-src 'none'", "connect-src http://ipc.localhost:4000"},
        // A scheme the policy does not name gets nothing; the script hash goes where scripts are ruled.
        PolicyCase{"img-src 'self'; script-src-elem 'self'; script-src 'self'",
                   "img-src 'self'; script-src-elem 'self' 'sha256-AAAA'; script-src 'self' 'sha256-AAAA'"},
        // A hash would switch 'unsafe-inline' off; such a directive already allows the script.
        PolicyCase{"script-src 'self' 'unsafe-inline'", "script-src 'self' 'unsafe-inline'"},
        PolicyCase{"script-src 'unsafe-inline' 'sha256-BBBB'", "script-src 'unsafe-inline' 'sha256-BBBB' 'sha256-AAAA'"},
        // Spacing and empty directives are tidied; names compare without case; nothing is added twice.
        PolicyCase{"  Script-Src  'self' ;; ;connect-src HTTP://IPC.LOCALHOST:4000 ",
                   "script-src 'self' 'sha256-AAAA'; connect-src HTTP://IPC.LOCALHOST:4000"},
        // Each of several policies gets what it needs, as the browser enforces them all.
        PolicyCase{"default-src 'self', script-src 'self'; connect-src 'self'",
                   "default-src 'self' 'sha256-AAAA'; connect-src 'self' http://ipc.localhost:4000, "
                   "script-src 'self' 'sha256-AAAA'; connect-src 'self' http://ipc.localhost:4000"},
        PolicyCase{"", ""}));

TEST(AdaptPolicy, WithoutScriptLeavesScriptsAlone) {
    PolicyAddresses addresses = ADDRESSES;
    addresses.script_hash.clear();
    EXPECT_EQ(adapt_policy("script-src 'self'", addresses), "script-src 'self'");
}

struct HeadCase {
    const char* html;
    const char* expected;
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << '[' << c.html << ']'; }

class InsertIntoHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(InsertIntoHead, PutsTheElementFirst) { EXPECT_EQ(insert_into_head(GetParam().html, "<X>"), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertIntoHead,
    ::testing::Values(HeadCase{"<!doctype html><html><head><title>t</title></head></html>",
                               "<!doctype html><html><head><X><title>t</title></head></html>"},
                      HeadCase{"<HTML lang=\"en\"><HEAD data-x=\">\"><script></script>",
                               "<HTML lang=\"en\"><HEAD data-x=\">\"><X><script></script>"},
                      HeadCase{"<html><header>h</header>", "<html><X><header>h</header>"},
                      HeadCase{"  <!DOCTYPE html><p>no head", "  <!DOCTYPE html><X><p>no head"},
                      HeadCase{"<p>fragment", "<X><p>fragment"}, HeadCase{"", "<X>"},
                      // What only looks like a tag is none.
                      HeadCase{"<!-- <head> --><html><head>", "<!-- <head> --><html><head><X>"},
                      HeadCase{"<script>document.write('<head>')</script><head><title>t</title>",
                               "<X><script>document.write('<head>')</script><head><title>t</title>"},
                      HeadCase{"<title><head></title>", "<X><title><head></title>"},
                      HeadCase{"<!-- note --><p>x", "<!-- note --><X><p>x"}));

TEST(ScriptElementText, CannotEndTheElementEarly) {
    EXPECT_EQ(script_element_text("f('</script><!--', a < b)"), "f('<\\/script><\\!--', a < b)");
}

TEST(Sha256Source, IsTheBase64Digest) {
    EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
}  // namespace nuv::shell::headless
