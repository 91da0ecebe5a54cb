// The reply as the interface receives it, and the frame fuzz target's seeds of every kind (the reply's
// reading and writing: output_test.cpp).
#include "protocol/output.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "nuv_test_paths.hpp"
#include "protocol/frame.hpp"
#include "protocol/tests/output_samples.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using namespace nuv::protocol::output_samples;

// Runs over the kind indexes from 0 to OUTPUT_KIND_COUNT - 1, so a kind added to the reply is
// compared here without a case of its own, as long as sample_of_kind can build it.
TEST(OutputValue, EqualsTheWrittenPayload) {
    for (std::size_t kind = 0; kind < OUTPUT_KIND_COUNT; ++kind) {
        SCOPED_TRACE(output_kind_name(kind));
        Output reply = sample_of_kind(kind);
        // The written text is taken before the reply is moved into value_text; after the move
        // there would be nothing dependable to compare with.
        const std::string written = payload_text(reply);
        EXPECT_EQ(value_text(std::move(reply)), written);
    }
}

// The exceptions to the equality above. Both proxies carry "stored" as their last member, and it
// must show in neither form of the settings searched for it below.
TEST(OutputValue, WhereItDiffersFromTheWrittenForm) {
    Settings with_password = default_settings();
    with_password.model_proxy = ModelProxy{ProxyMode::Custom, "http://p:8080", "u", "", false, "secret", "stored"};
    Settings stored = default_settings();
    stored.model_proxy = ModelProxy{ProxyMode::None, "", "", "", true, std::nullopt, "stored"};
    const std::string proxy_shown = R"("model_proxy":{"mode":"custom","url":"http://p:8080","username":"u","bypass":"","has_password":true})";
    // The two forms of one proxy: has_password is false in the struct and stays false in the
    // written form, beside the password itself. The interface's form drops the password and turns
    // has_password to true because one is present.
    const std::string proxy_written = R"("model_proxy":{"mode":"custom","url":"http://p:8080","username":"u","bypass":"","has_password":false,"password":"secret"})";
    Snapshot snapshot;
    snapshot.settings = with_password;
    Message message;
    message.evidence.emplace_back().score = std::numeric_limits<double>::infinity();

    struct Case {
        Output reply;
        std::string value;
    };
    // The order of an object's keys is part of what is compared: z stays before a, and b before a
    // inside it. An empty reply and a null value both come out as null, while an empty string and
    // an empty list keep their own forms.
    const Case cases[] = {
        {OutputUnit{}, "null"},
        {json::Value(), "null"},
        {json::parse(R"({"z":{"b":1,"a":-1},"a":[0.5,"x"]})").value(), R"({"z":{"b":1,"a":-1},"a":[0.5,"x"]})"},
        {std::string(), R"("")"},
        {std::vector<std::string>{}, "[]"},
        {cli::Response(cli::Removed{"/kb"}), R"({"type":"removed","data":{"path":"/kb"}})"},
        {cli::Response(std::string("无权限")), R"({"type":"error","data":"无权限"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_text(Output(c.reply)), c.value);
    // A score that is not finite goes on as null.
    const std::string conversation = value_text(Output(Conversation{"c", "t", {message}, -5, false}));
    // The infinite score set above becomes null, while the untouched bm25 keeps its zero, written
    // with a fraction as 0.0.
    EXPECT_NE(conversation.find(R"("bm25":0.0,"score":null)"), std::string::npos) << conversation;
    EXPECT_NE(conversation.find(R"("updated":-5)"), std::string::npos) << conversation;

    // A proxy password never reaches the interface: only that one is set.
    std::string written;
    write_output(written, Output(with_password));
    EXPECT_NE(written.find(proxy_written), std::string::npos) << written;
    const std::string settings = value_text(Output(with_password));
    EXPECT_NE(settings.find(proxy_shown), std::string::npos) << settings;
    // Searched in the whole text of the settings, not just in the proxy, so a copy of either word
    // under another key would fail too.
    EXPECT_EQ(settings.find("secret"), std::string::npos);
    EXPECT_EQ(settings.find("stored"), std::string::npos);
    // The snapshot holds the same settings one level deeper, which shows that the password is also
    // withheld when the settings are nested in another reply.
    const std::string in_snapshot = value_text(Output(snapshot));
    EXPECT_NE(in_snapshot.find(proxy_shown), std::string::npos) << in_snapshot;
    // The opening quote in the searched text matters: "has_password": contains password": but not
    // "password": with its quote, so the flag that must be there does not trip this check.
    EXPECT_EQ(value_text(Output(stored)).find("\"password\":"), std::string::npos);
    EXPECT_NE(value_text(Output(stored)).find(R"("has_password":true})"), std::string::npos);
}

// Absent optional members are not treated alike. A missing source_path, hash or similar member
// loses its key, while the error of a root and the times and last run of a schedule stay as null.
// The count 18446744073709551615 is the largest unsigned 64-bit value, so a pass through a signed
// integer or a double would change it.
TEST(OutputValue, KeysLeftOutAsInTheWrittenForm) {
    struct Case {
        Output reply;
        const char* value;
    };
    const Case cases[] = {
        {Document{1, "/p", std::nullopt, "n", "b", "h"}, R"({"id":1,"path":"/p","name":"n","body":"b","hash":"h"})"},
        {Document{1, "/p", "/s.pdf", "n", "b", "h"},
         R"({"id":1,"path":"/p","source_path":"/s.pdf","name":"n","body":"b","hash":"h"})"},
        {std::vector<FileInfo>{FileInfo{-1, "/p", std::nullopt, "n", std::nullopt, std::nullopt}},
         R"([{"id":-1,"path":"/p","name":"n"}])"},
        {std::vector<Entry>{Entry{"/p", "n", true, false, std::nullopt}},
         R"([{"path":"/p","name":"n","directory":true,"symlink":false}])"},
        {std::vector<Root>{Root{"/kb", "kb", "ready", 18446744073709551615u, std::nullopt}},
         R"([{"path":"/kb","name":"kb","status":"ready","count":18446744073709551615,"error":null}])"},
        {ChatImportScheduleStatus{}, R"({"schedule":{"enabled":false,"time":"","interval_minutes":null,"source_root":null,"include_tools":false},"last_run_at":null,"last_run":null})"},
        {IndexHistoryLog{}, R"({"raw":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_text(Output(c.reply)), c.value);
}

// The frame fuzz target starts from response frames of every reply kind. With NUV_WRITE_FRAME_SEEDS set,
// the test writes a seed for each kind that has none (from the generated sample of the kind).
TEST(Output, FrameSeedsCoverEveryKind) {
    namespace fs = std::filesystem;
    const fs::path corpus = fs::path(NUV_SOURCE_DIR) / "fuzz" / "corpus" / "frame";
    // Collects the kinds found in the seeds on disk. A kind counts by the reply decoded from the
    // file, not by the file's name, so a misnamed seed still covers what it holds.
    auto covered = [&] {
        std::set<std::size_t> kinds;
        for (const auto& entry : fs::directory_iterator(corpus)) {
            if (!entry.path().filename().string().starts_with("response-")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            auto frame = deserialize_Frame(text);
            // A seed that can't be read fails the test but the scan goes on, so one run reports
            // each broken file. ASSERT_TRUE would not compile here, since the lambda returns a
            // value.
            EXPECT_TRUE(frame) << entry.path() << ": " << frame.error().to_string();
            if (!frame) continue;
            // A response whose result is not an Output adds no kind.
            if (const auto* response = std::get_if<frame::Response>(&*frame))
                if (const auto* reply = std::get_if<Output>(&response->result)) kinds.insert(reply->kind());
        }
        return kinds;
    };
    std::set<std::size_t> kinds = covered();
    // Being set is enough: the value is not looked at, so even 0 or an empty value writes into the
    // source tree.
    if (std::getenv("NUV_WRITE_FRAME_SEEDS") != nullptr) {
        for (std::size_t kind = 0; kind < OUTPUT_KIND_COUNT; ++kind) {
            // Existing seeds are left as they are.
            if (kinds.contains(kind)) continue;
            Frame frame = frame::Response{"r" + std::to_string(kind), ReplyResult(sample_of_kind(kind))};
            std::string text;
            ASSERT_TRUE(serialize_Frame(frame, text));
            // The prefix must match the one covered() filters by, or the new file would not be
            // found by the scan that follows.
            std::ofstream(corpus / ("response-" + std::string(output_kind_name(kind))), std::ios::binary) << text;
        }
        // Scanned again from disk rather than adding the kinds by hand, so a file that was not
        // written, or does not read back, still fails below.
        kinds = covered();
    }
    for (std::size_t kind = 0; kind < OUTPUT_KIND_COUNT; ++kind)
        EXPECT_TRUE(kinds.contains(kind)) << "no response seed of kind " << output_kind_name(kind);
}

}  // namespace
