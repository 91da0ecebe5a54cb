// nuv (stand-in): the local NUV service built with the desktop for tests and for trying the application.
// It speaks the service's protocol and does simple, honest work: it answers through the configured
// OpenAI-compatible model (extracts otherwise), watches the folders and reads PDF, office and e-book text; it
// has no document converter of the MinerU or Docling kind and no online access, and says so where a request
// needs them.

#include "client/build_info.hpp"
#include "protocol/json/record.hpp"
#include "standin/identity.hpp"
#include "standin/maintenance.hpp"
#include "standin/scenario.hpp"
#include "standin/server.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace nuv;

// The scenario's hang or forced exit for `command`, when it names one; else nullopt and the command runs.
std::optional<int> scenario_override(const standin::Scenario& scenario, std::string_view command) {
    if (scenario.hangs(command))
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    if (const auto* forced = scenario.exit_of(command)) {
        std::fputs(forced->stderr_text.c_str(), stderr);
        return forced->code;
    }
    return std::nullopt;
}

int report(const Result<void>& r) {
    if (r) return 0;
    std::fprintf(stderr, "%s\n", error_to_string(r.error()).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "nuv (stand-in) — the local NUV service as built with NUV Davo for tests and trial runs.\n"
        "This is a stand-in: it indexes text-like files, PDF, office documents and e-books with SQLite\n"
        "full-text search, follows the folders for changes and answers questions through the configured\n"
        "OpenAI-compatible model (with extracts from the best-matching passages when none is set). It has no\n"
        "MinerU or Docling converter and no online access; requests that need them are answered with an error\n"
        "that says so.",
        "nuv"};
    app.require_subcommand(0, 1);
    bool build_info = false;
    app.add_flag("--build-info", build_info, "Print the build identity as JSON");

    auto* service = app.add_subcommand("service", "Run or manage the local service");
    service->require_subcommand(1);
    auto* serve = service->add_subcommand("serve", "Serve the data directory named by NUV_DATA_DIR");
    auto* stop = service->add_subcommand("stop", "Stop the service of the data directory");
    std::string recover_folder;
    auto* recover = service->add_subcommand("recover", "Use a folder holding an existing NUV database");
    recover->add_option("--directory", recover_folder, "The folder")->required();
    std::string source, destination;
    auto* migrate = service->add_subcommand("migrate", "Copy the data to a new folder and use it from now on");
    migrate->add_option("--source", source, "The current data directory")->required();
    migrate->add_option("--destination", destination, "The new, empty folder")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    auto scenario = standin::load_scenario();
    if (!scenario) {
        std::fprintf(stderr, "%s\n", error_to_string(scenario.error()).c_str());
        return 2;
    }

    if (build_info) {
        if (auto forced = scenario_override(*scenario, "build-info")) return *forced;
        std::printf("%s\n", json::to_text(standin::build_info(scenario->build_info)).c_str());
        return 0;
    }
    if (*serve) {
        if (auto forced = scenario_override(*scenario, "serve")) return *forced;
        auto directory = standin::cli_data_directory();
        if (!directory) return report(fail(directory.error()));
        return standin::serve(*directory, *scenario);
    }
    if (*stop) {
        if (auto forced = scenario_override(*scenario, "stop")) return *forced;
        auto directory = standin::cli_data_directory();
        if (!directory) return report(fail(directory.error()));
        auto stopped = standin::stop_running_service(*directory);
        if (!stopped) return report(fail(stopped.error()));
        std::printf("%s\n", stopped->c_str());
        return 0;
    }
    if (*recover) {
        if (auto forced = scenario_override(*scenario, "recover")) return *forced;
        return report(standin::recover_directory(recover_folder));
    }
    if (*migrate) {
        if (auto forced = scenario_override(*scenario, "migrate")) return *forced;
        return report(standin::migrate_directory(source, destination));
    }
    std::fputs(app.help().c_str(), stdout);
    return 0;
}
