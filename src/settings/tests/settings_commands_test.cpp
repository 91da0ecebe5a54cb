// The settings dialog's commands through the dispatcher against the scriptable peer: the request each sends
// for its arguments, or the failure that keeps it from sending anything.

#include "src/app/tests/peer_harness.hpp"

#include "protocol/json/parse.hpp"
#include "protocol/settings.hpp"

namespace nuv::app::testing {
namespace {

// What a model configuration given as {} looks like once read and written again. reasoning_effort
// and headers are missing because unset ones are not written at all. The save test searches for
// this text literally inside the written settings, so key order and spacing matter: a changed
// default or a reordered field has to be changed here too.
const std::string MODEL =
    R"({"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,)"
    R"("auth_mode":"bearer"})";
// The written form of a MinerU configuration in which everything was left out. All 17 fields
// appear, in the order that the array form uses for its positions. The provider "302_opensource"
// is accepted on reading but written as "302", which is why a case that sends it still expects
// this text.
const std::string MINERU =
    R"({"enabled":false,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,)"
    R"("task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5",)"
    R"("parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru-kit",)"
    R"("local_tier":"standard","local_flavor":"auto"})";
// The written form of an MCP server given as {} or []. Unlike the model's unset fields, unknown
// tools are written, as null. require_confirmation is true when left out, so a server must say
// false to go without it.
const std::string SERVER =
    R"({"id":"","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,)"
    R"("has_credentials":false,"tools":null})";
// The written form of a modelProxy given as {}. That differs from an absent or null modelProxy,
// which is sent as model_proxy null. No password key appears unless a password was given.
const std::string SYSTEM_PROXY = R"({"mode":"system","url":"","username":"","bypass":"","has_password":false})";

TEST(SettingsCommands, ModelTestsAndListingSendTheConfigurationAsRead) {
    PeerHarness p("model");
    // The lambda captures nothing; the harness it works on is the one that run() passes in, whose
    // name hides the outer one.
    p.run([](PeerHarness& p) {
        // Request text up to the configuration for kind "answer". Each expected text goes on with
        // the configuration, the key and the proxy, and its last two braces close args and the
        // request.
        const std::string test = R"({"operation":"test_model","args":{"kind":"answer","config":)";
        // A case holds the command, its arguments and the request expected; an empty request goes
        // with the failure expected in its place. Arguments are read in the order kind, config,
        // key, modelProxy and the first failure is reported: with kind missing, the wrong "url":5
        // is never mentioned. A configuration may be an array filled by position, so ["u","m"]
        // sets url and model and leaves the rest at their defaults. It has seven fields, so an
        // eighth element fails. Empty headers are sent as {}, not dropped like absent ones, and
        // header names come out sorted.
        run_forward_cases(p, {
            {"test_model", R"({"kind":"answer","config":{},"key":""})", test + MODEL + R"(,"key":"","model_proxy":null}})"},
            {"test_model", R"({"kind":"other","config":{},"key":"  k  ","modelProxy":null})",
             R"({"operation":"test_model","args":{"kind":"other","config":)" + MODEL +
                 R"(,"key":"  k  ","model_proxy":null}})"},
            {"test_model", R"({"kind":"answer","config":{},"key":"","modelProxy":{}})",
             test + MODEL + R"(,"key":"","model_proxy":)" + SYSTEM_PROXY + "}}"},
            {"test_model", R"({"kind":"answer","config":{},"key":"","modelProxy":{"url":" http://p:8 ","password":null}})",
             test + MODEL +
                 R"(,"key":"","model_proxy":{"mode":"custom","url":" http://p:8 ","username":"","bypass":"","has_password":false}}})"},
            {"test_model", R"({"kind":"answer","config":{},"key":"","modelProxy":{"url":" \u3000 "}})",
             test + MODEL +
                 R"(,"key":"","model_proxy":{"mode":"system","url":" 　 ","username":"","bypass":"","has_password":false}}})"},
            {"test_model", R"({"kind":"answer","config":{},"key":"","modelProxy":{"mode":"none","url":"http://p","password":"s"}})",
             test + MODEL +
                 R"(,"key":"","model_proxy":{"mode":"none","url":"http://p","username":"","bypass":"","has_password":false,"password":"s"}}})"},
            // reasoning_effort null is unset, present headers are kept (the later of a repeated name), other
            // keys are dropped, and the qip kind takes the answer model's defaults too.
            {"test_model",
             R"({"kind":"qip","config":{"reasoning_effort":null,"headers":{"b":"2","a":"1","b":"3"},"description":"x"},"key":""})",
             R"({"operation":"test_model","args":{"kind":"qip","config":{"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer","headers":{"a":"1","b":"3"}},"key":"","model_proxy":null}})"},
            {"test_model", R"({"kind":"answer","config":{"headers":{},"reasoning_effort":"max","auth_mode":"none"},"key":""})",
             R"({"operation":"test_model","args":{"kind":"answer","config":{"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"none","reasoning_effort":"max","headers":{}},"key":"","model_proxy":null}})"},
            {"test_model", R"({"kind":"answer","config":["u","m"],"key":""})",
             R"({"operation":"test_model","args":{"kind":"answer","config":{"url":"u","model":"m","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"},"key":"","model_proxy":null}})"},
            {"test_model", R"({"config":{"url":5},"key":""})", "", missing_arg("kind", "test_model")},
            {"test_model", R"({"kind":"answer","config":{}})", "", missing_arg("key", "test_model")},
            {"test_model", R"({"kind":"answer","config":{},"key":null})", "",
             invalid_args("key", "test_model", "invalid type: null, expected a string")},
            {"test_model", R"({"kind":"answer","config":"x","key":""})", "",
             invalid_args("config", "test_model", R"(invalid type: string "x", expected struct ModelConfig)")},
            {"test_model", R"({"kind":"answer","config":{"url":null},"key":""})", "",
             invalid_args("config", "test_model", "invalid type: null, expected a string")},
            {"test_model", R"({"kind":"answer","config":{"auth_mode":"basic"},"key":""})", "",
             invalid_args("config", "test_model", "unknown variant `basic`, expected `bearer` or `none`")},
            {"test_model", R"({"kind":"answer","config":{"headers":{"a":1}},"key":""})", "",
             invalid_args("config", "test_model", "invalid type: integer `1`, expected a string")},
            {"test_model", R"({"kind":"answer","config":["u","m",[],false,"bearer",null,null,8],"key":""})", "",
             invalid_args("config", "test_model", "invalid length 8, expected fewer elements in array")},
            {"test_model", R"({"kind":"answer","config":{},"key":"","modelProxy":{"has_password":null}})", "",
             invalid_args("modelProxy", "test_model", "invalid type: null, expected a boolean")},
            {"test_model", R"({"kind":"answer","config":{},"key":"","modelProxy":{"mode":"direct"}})", "",
             invalid_args("modelProxy", "test_model",
                     "unknown variant `direct`, expected one of `system`, `custom`, `none`")},
            {"list_answer_models", R"({"config":{},"key":"k"})",
             R"({"operation":"list_answer_models","args":{"config":)" + MODEL + R"(,"key":"k","model_proxy":null}})"},
            {"list_answer_models", R"({"config":{}})", "", missing_arg("key", "list_answer_models")},
        });
    });
}

// Operations without arguments are sent with no "args" key, and whatever the interface passed
// along is dropped. The kind of clear_model_key is only checked to be a string: even "" goes out,
// since judging the name is left to the service.
TEST(SettingsCommands, SchemasAndKeyClearing) {
    PeerHarness p("schemas");
    p.run([](PeerHarness& p) {
        run_forward_cases(p, {
            {"runtime_schema", R"({"x":1})", R"({"operation":"runtime_schema"})"},
            {"mineru_schema", "{}", R"({"operation":"mineru_schema"})"},
            {"get_settings", R"({"y":[]})", R"({"operation":"get_settings"})"},
            {"clear_model_key", R"({"kind":"answer"})", R"({"operation":"clear_model_key","args":{"kind":"answer"}})"},
            {"clear_model_key", R"({"kind":""})", R"({"operation":"clear_model_key","args":{"kind":""}})"},
            {"clear_model_key", "{}", "", missing_arg("kind", "clear_model_key")},
            {"clear_model_key", R"({"kind":5})", "",
             invalid_args("kind", "clear_model_key", "invalid type: integer `5`, expected a string")},
        });
        // Whatever the reply, its payload is the answer: a text as a string, an object as it came, unit as null.
        p.reply("runtime_schema", R"({"type":"text","data":"{\"defaults\":{}}"})");
        // The payload is a string that happens to hold JSON. It is not parsed but quoted again, so
        // the interface receives a string and has to parse it itself.
        EXPECT_EQ(p.invoke("runtime_schema").answer.text, R"("{\"defaults\":{}}")");
        // The same command now gets a reply of another type with an object as its data. The object
        // comes through as an object, which is why the signature declares a free JSON value rather
        // than a text.
        p.reply("runtime_schema", R"({"type":"api","data":{"defaults":{},"fields":[]}})");
        EXPECT_EQ(p.invoke("runtime_schema").answer.text, R"({"defaults":{},"fields":[]})");
        // No reply was set for get_settings in this test. The command is declared to answer with
        // Settings, yet a unit reply still succeeds, so the answer is passed on without being
        // matched against that record.
        auto unit = p.invoke("get_settings");
        EXPECT_TRUE(unit.answer.ok);
        EXPECT_EQ(unit.answer.text, "null");
        // The kind "x" passes the argument check, so this failure comes from the service. Its
        // message becomes the answer word for word, without JSON quotes and without the "invalid
        // args" prefix that a failure to read an argument carries.
        p.refuse("clear_model_key", "未知的模型类型");
        auto refused = p.invoke("clear_model_key", R"({"kind":"x"})");
        EXPECT_FALSE(refused.answer.ok);
        EXPECT_EQ(refused.answer.text, "未知的模型类型");
    });
}

// Covers the reading of the MinerU configuration, which both commands share. Absent fields take
// defaults, but null never stands for a default: neither for the whole configuration nor for
// base_url.
TEST(SettingsCommands, MineruTestAndKeyClearing) {
    PeerHarness p("mineru");
    p.run([](PeerHarness& p) {
        // Request text up to the configuration, shared by the cases that expect the defaults; the
        // cases with other values spell out their whole request.
        const std::string test = R"({"operation":"test_mineru","args":{"config":)";
        std::string array17 = R"(["official"])";
        // The number fields are unsigned integers with no lower limit beyond that: 0 is sent on
        // for the timeout and the concurrency, -1 is an invalid value, and 60.0 is refused as a
        // floating-point number although it is whole. The provider may also be written as an
        // object with one key, so {"local":null} reads as "local". The array with 17 elements
        // fills every field in order; one more gives "invalid length 18". The "key" passed to
        // clear_mineru_key is not among its arguments and is dropped.
        run_forward_cases(p, {
            {"test_mineru", R"({"config":{},"key":""})", test + MINERU + R"(,"key":"","model_proxy":null}})"},
            {"test_mineru", R"({"config":[],"key":"k","modelProxy":null})",
             test + MINERU + R"(,"key":"k","model_proxy":null}})"},
            {"test_mineru", R"({"config":{"provider":"302_opensource","local_ocr":true},"key":"","modelProxy":{}})",
             test + MINERU + R"(,"key":"","model_proxy":)" + SYSTEM_PROXY + "}}"},
            {"test_mineru",
             R"({"config":{"provider":{"local":null},"request_timeout_secs":0,"concurrency":0,"model_version":"pipeline"},"key":""})",
             R"({"operation":"test_mineru","args":{"config":{"enabled":false,"provider":"local","base_url":"","has_key":false,"request_timeout_secs":0,"task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":0,"model_version":"pipeline","version":"2.5","parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru-kit","local_tier":"standard","local_flavor":"auto"},"key":"","model_proxy":null}})"},
            {"test_mineru",
             R"({"config":[true,"official","b",true,1,2,3,4,"vlm","2.0","ocr",false,false,false,"c","flash","v4"],"key":""})",
             R"({"operation":"test_mineru","args":{"config":{"enabled":true,"provider":"official","base_url":"b","has_key":true,"request_timeout_secs":1,"task_timeout_secs":2,"poll_interval_secs":3,"concurrency":4,"model_version":"vlm","version":"2.0","parse_method":"ocr","ocr":false,"table":false,"formula":false,"local_command":"c","local_tier":"flash","local_flavor":"v4"},"key":"","model_proxy":null}})"},
            {"test_mineru",
             R"({"config":[true,"official","b",true,1,2,3,4,"vlm","2.0","ocr",false,false,false,"c","flash","v4",1],"key":""})",
             "", invalid_args("config", "test_mineru", "invalid length 18, expected fewer elements in array")},
            {"test_mineru", R"({"config":{"request_timeout_secs":-1},"key":""})", "",
             invalid_args("config", "test_mineru", "invalid value: integer `-1`, expected u64")},
            {"test_mineru", R"({"config":{"request_timeout_secs":60.0},"key":""})", "",
             invalid_args("config", "test_mineru", "invalid type: floating point `60.0`, expected u64")},
            {"test_mineru", R"({"config":{"base_url":null},"key":""})", "",
             invalid_args("config", "test_mineru", "invalid type: null, expected a string")},
            {"test_mineru", R"({"config":{"provider":"302ai"},"key":""})", "",
             invalid_args("config", "test_mineru",
                     "unknown variant `302ai`, expected one of `302`, `302_opensource`, `official`, `local`")},
            {"test_mineru", R"({"config":null,"key":""})", "",
             invalid_args("config", "test_mineru", "invalid type: null, expected struct MineruConfig")},
            {"test_mineru", R"({"config":{}})", "", missing_arg("key", "test_mineru")},
            {"test_mineru", R"({"key":""})", "", missing_arg("config", "test_mineru")},
            {"clear_mineru_key", R"({"config":{},"key":"ignored"})",
             R"({"operation":"clear_mineru_key","args":{"config":)" + MINERU + "}}"},
            {"clear_mineru_key", "{}", "", missing_arg("config", "clear_mineru_key")},
        });
    });
}

// Covers the server record, the tools inside it and the credentials. Server and credentials fill
// in what is left out, but a tool has no defaults: both name and description must be there, in
// object or array form.
TEST(SettingsCommands, McpServerTest) {
    PeerHarness p("mcp");
    p.run([](PeerHarness& p) {
        // Request text up to the server; what follows is the server, then the credentials, then
        // the two braces that close args and the request.
        const std::string test = R"({"operation":"test_mcp","args":{"server":)";
        // Credentials given as {} become empty env and headers maps, while absent or null ones
        // stay null. In array form env comes first, then headers, so a third element fails. Map
        // keys are sent sorted: "z","a" goes out as "a","z". For a tool, ["n"] is too short and
        // ["n","d","x"] too long. Elements are read before the length is judged: ten numbers for
        // the server's nine fields are reported as the integer `1` where the id expects a string.
        run_forward_cases(p, {
            {"test_mcp", R"({"server":{}})", test + SERVER + R"(,"credentials":null}})"},
            {"test_mcp", R"({"server":{"tools":null},"credentials":null})", test + SERVER + R"(,"credentials":null}})"},
            {"test_mcp", R"({"server":[],"credentials":{}})", test + SERVER + R"(,"credentials":{"env":{},"headers":{}}}})"},
            {"test_mcp", R"({"server":{},"credentials":{"headers":{"z":"1","a":"2"},"x":5}})",
             test + SERVER + R"(,"credentials":{"env":{},"headers":{"a":"2","z":"1"}}}})"},
            {"test_mcp", R"({"server":{},"credentials":[{"B":"1","A":"2"}]})",
             test + SERVER + R"(,"credentials":{"env":{"A":"2","B":"1"},"headers":{}}}})"},
            {"test_mcp",
             R"({"server":{"id":"s","transport":"stdio","command":"c","args":["-v"],"tools":[{"name":"n","description":"d"},["m","e"]]}})",
             R"({"operation":"test_mcp","args":{"server":{"id":"s","name":"","transport":"stdio","url":"","command":"c","args":["-v"],"require_confirmation":true,"has_credentials":false,"tools":[{"name":"n","description":"d"},{"name":"m","description":"e"}]},"credentials":null}})"},
            {"test_mcp", R"({"server":{"tools":[{"name":"n"}]}})", "",
             invalid_args("server", "test_mcp", "missing field `description`")},
            {"test_mcp", R"({"server":{"tools":[["n"]]}})", "",
             invalid_args("server", "test_mcp", "invalid length 1, expected struct McpToolInfo with 2 elements")},
            {"test_mcp", R"({"server":{"tools":[["n","d","x"]]}})", "",
             invalid_args("server", "test_mcp", "invalid length 3, expected fewer elements in array")},
            {"test_mcp", R"({"server":{"tools":{}}})", "",
             invalid_args("server", "test_mcp", "invalid type: map, expected a sequence")},
            {"test_mcp", R"({"server":[1,2,3,4,5,6,7,8,9,10]})", "",
             invalid_args("server", "test_mcp", "invalid type: integer `1`, expected a string")},
            {"test_mcp", R"({"server":{},"credentials":{"env":null}})", "",
             invalid_args("credentials", "test_mcp", "invalid type: null, expected a map")},
            {"test_mcp", R"({"server":{},"credentials":{"env":{"a":"1","b":2}}})", "",
             invalid_args("credentials", "test_mcp", "invalid type: integer `2`, expected a string")},
            {"test_mcp", R"({"server":{},"credentials":[{},{},{}]})", "",
             invalid_args("credentials", "test_mcp", "invalid length 3, expected fewer elements in array")},
            {"test_mcp", R"({"credentials":{}})", "", missing_arg("server", "test_mcp")},
        });
        // An empty list of tools is still an answer and reaches the interface as [], not as null.
        p.reply("test_mcp", R"({"type":"mcp_tools","data":[]})");
        EXPECT_EQ(p.invoke("test_mcp", R"({"server":{}})").answer.text, "[]");
    });
}

// Covers saving, where the interface may send only part of the settings but the service receives
// the whole record. The camel-case argument names, such as answerKey, become the operation's own,
// such as answer_key.
TEST(SettingsCommands, SaveSendsAWholeRecordWithTheKeysAndCredentials) {
    PeerHarness p("save");
    p.run([](PeerHarness& p) {
        // What the settings model reads for keys left out (the defaults of a stored record), written again whole.
        auto read = [](const char* text) {
            auto v = json::parse(text, json::ParseOptions{json::Duplicates::LastWins, false});
            auto s = protocol::read_settings_value(std::move(*v));
            // A failed read gives a text that is no JSON object, so the expectations built on it
            // fail visibly instead of dereferencing a missing record.
            return s ? json::to_text(*s) : std::string("unreadable");
        };
        // The expected request is built with the settings model's own reader and writer. The two
        // checks below pin its content independently: the given theme must survive and the answer
        // model must be filled with its defaults. Otherwise a loss that occurs here and in the
        // command alike would go unnoticed.
        const std::string dark_text = read(R"({"theme":"dark"})");
        EXPECT_NE(dark_text.find(R"("theme":"dark")"), std::string::npos);
        EXPECT_NE(dark_text.find(R"("answer":)" + MODEL), std::string::npos);
        // Serves both for settings given as {} and for those given as [], since an empty array
        // leaves every field at its default.
        const std::string defaults = read("{}");
        const std::string head = R"({"operation":"save_settings","args":{"settings":)";
        // Unknown settings are dropped before sending. qipKey must be present and a string,
        // whereas mineruKey may be null. Credentials are a map from server to its entry: each
        // entry is completed with empty env and headers, and the servers are sorted, so "b","a"
        // goes out as "a","b". An array can stand for a record but not for a map, hence "env":[]
        // fails. A wrong value deep inside, such as the answer model's auth_mode, is reported
        // under the top argument "settings".
        run_forward_cases(p, {
            {"save_settings", R"({"settings":{"theme":"dark","no_such_setting":1},"answerKey":"a","qipKey":"q"})",
             head + dark_text + R"(,"answer_key":"a","qip_key":"q","mineru_key":"","mcp_credentials":null}})"},
            {"save_settings",
             R"({"settings":{},"answerKey":"","qipKey":"","mineruKey":null,"mcpCredentials":{}})",
             head + defaults + R"(,"answer_key":"","qip_key":"","mineru_key":"","mcp_credentials":{}}})"},
            {"save_settings",
             R"({"settings":[],"answerKey":"","qipKey":"","mineruKey":"m","mcpCredentials":{"b":{"env":{"K":"v"}},"a":{}}})",
             head + defaults +
                 R"(,"answer_key":"","qip_key":"","mineru_key":"m","mcp_credentials":{"a":{"env":{},"headers":{}},"b":{"env":{"K":"v"},"headers":{}}}}})"},
            {"save_settings", R"({"settings":{},"answerKey":""})", "", missing_arg("qipKey", "save_settings")},
            {"save_settings", R"({"settings":{},"answerKey":"","qipKey":null})", "",
             invalid_args("qipKey", "save_settings", "invalid type: null, expected a string")},
            {"save_settings", R"({"settings":null,"answerKey":"","qipKey":""})", "",
             invalid_args("settings", "save_settings", "invalid type: null, expected struct Settings")},
            {"save_settings", R"({"settings":{"answer":{"auth_mode":"basic"}},"answerKey":"","qipKey":""})", "",
             invalid_args("settings", "save_settings", "unknown variant `basic`, expected `bearer` or `none`")},
            {"save_settings", R"({"settings":{},"answerKey":"","qipKey":"","mineruKey":3})", "",
             invalid_args("mineruKey", "save_settings", "invalid type: integer `3`, expected a string")},
            {"save_settings", R"({"settings":{},"answerKey":"","qipKey":"","mcpCredentials":{"a":{"env":[]}}})", "",
             invalid_args("mcpCredentials", "save_settings", "invalid type: sequence, expected a map")},
        });
        // A longer array than the record has fields fails; a shorter one takes the defaults for the rest.
        std::string longer = "[";
        // Only the first element goes without a comma, which gives "[null,null,...". The closing
        // bracket is added when the arguments are put together.
        for (int i = 0; i < 43; ++i) longer += i ? ",null" : "null";
        auto refused = p.invoke("save_settings", R"({"settings":)" + longer + R"(],"answerKey":"","qipKey":""})");
        EXPECT_FALSE(refused.answer.ok);
        // The argument is refused while it is being read, so no request may reach the peer.
        EXPECT_TRUE(refused.sent.empty());
        // Only the part naming the argument and the command is compared; the reason after it
        // depends on the record's fields.
        EXPECT_TRUE(refused.answer.text.starts_with("invalid args `settings` for command `save_settings`: "))
            << refused.answer.text;
    });
}

// Covers the API action, a record whose "action" key selects which other fields it has. That key
// is written first even when it came later, as with copy_key, followed by the fields of the chosen
// action only.
TEST(SettingsCommands, ApiActionsAreForwardedInTheirOwnForm) {
    PeerHarness p("api");
    p.run([](PeerHarness& p) {
        // The last two braces of each expected request close args and the request; the one before
        // them closes the action.
        const std::string head = R"({"operation":"api","args":{"action":)";
        // Optional fields left out are sent as null: web_start goes out with host and port null.
        // Others are required, so configure without a port fails. The port must fit 16 unsigned
        // bits: 0 is accepted, 70000 exceeds 65535 and -1 is negative. In array form the action's
        // name comes first, then its fields. The argument and the key inside it are both called
        // action but fail differently: {} lacks the argument, while {"host":"h"} inside it lacks
        // the field. A bare "status" is no substitute for the object.
        run_forward_cases(p, {
            {"manage_api", R"({"action":{"action":"status","extra":1}})", head + R"({"action":"status"}}})"},
            {"manage_api", R"({"action":{"action":"web_start"}})", head + R"({"action":"web_start","host":null,"port":null}}})"},
            {"manage_api", R"({"action":{"id":null,"action":"copy_key"}})", head + R"({"action":"copy_key","id":null}}})"},
            {"manage_api", R"({"action":["start","0.0.0.0",24681]})",
             head + R"({"action":"start","host":"0.0.0.0","port":24681}}})"},
            {"manage_api", R"({"action":{"action":"configure","host":"127.0.0.1","port":0}})",
             head + R"({"action":"configure","host":"127.0.0.1","port":0}}})"},
            {"manage_api", R"({"action":{"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["/a"]}}})",
             head + R"({"action":"update_key_scope","id":"k","scope":{"type":"folders","paths":["/a"]}}}})"},
            {"manage_api", R"({"action":{"action":"configure","host":"127.0.0.1"}})", "",
             invalid_args("action", "manage_api", "missing field `port`")},
            {"manage_api", R"({"action":{"action":"start","port":70000}})", "",
             invalid_args("action", "manage_api", "invalid value: integer `70000`, expected u16")},
            {"manage_api", R"({"action":{"action":"start","port":-1}})", "",
             invalid_args("action", "manage_api", "invalid value: integer `-1`, expected u16")},
            {"manage_api", R"({"action":"status"})", "",
             invalid_args("action", "manage_api", R"(invalid type: string "status", expected internally tagged enum ApiAction)")},
            {"manage_api", R"({"action":{"host":"h"}})", "", invalid_args("action", "manage_api", "missing field `action`")},
            {"manage_api", "{}", "", missing_arg("action", "manage_api")},
        });
        // A null payload counts as a successful answer and gives the same text as a unit reply, so
        // the interface cannot tell the two apart.
        p.reply("api", R"({"type":"api","data":null})");
        auto reply = p.invoke("manage_api", R"({"action":{"action":"status"}})");
        EXPECT_TRUE(reply.answer.ok);
        EXPECT_EQ(reply.answer.text, "null");
    });
}

}  // namespace
}  // namespace nuv::app::testing
