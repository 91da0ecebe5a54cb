/*
 * Brings the installed CLI and the agent skills in line with the running build. The CLI target
 * comes from the recorded path or the default, and a copy that must be kept ends the work at once.
 * Outdated skills are collected and examined first, then the CLI is installed or upgraded if
 * needed, and the collected skills are written last. An error at any step ends the call, so a
 * skill that fails its examination also stops the CLI from being changed.
 */
#include "cli/install/startup.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "cli/install/cli_install.hpp"
#include "cli/install/skills.hpp"
#include "cli/install/version.hpp"

namespace nuv::cli {
namespace fs = std::filesystem;
namespace {

// The program's CLI, read at most once per start however many steps need its bytes.
class ProgramCli {
public:
    explicit ProgramCli(fs::path path) : path_(std::move(path)) {}
    // The view points into this object's own string, so it must not outlive the object. A failed
    // read is not remembered: the next call tries the file again.
    Result<std::string_view> bytes() {
        if (!bytes_) {
            auto read = read_file(path_);
            if (!read) return fail(Error("未找到 nuv 二进制文件，请重新下载安装包", read.error()));
            bytes_ = std::move(*read);
        }
        return std::string_view(*bytes_);
    }

private:
    fs::path path_;
    std::optional<std::string> bytes_;
};

Result<Receipt> receipt_of(const fs::path& file) {
    auto receipt = NUV_TRY(read_install_receipt(file));
    if (!receipt) return fail("发现同名文件，缺少 NUV 安装记录，未修改");  // vanished since the status check
    return std::move(*receipt);
}

// Reads the program's bytes first, so a missing program file is reported before install_cli is
// called.
Result<fs::path> run_install(const StartupInputs& in, const fs::path& target, bool upgrade, ProgramCli& program) {
    auto bytes = program.bytes();
    if (!bytes) return fail(bytes.error());
    return install_cli(in.home, in.program_cli, in.data, target, upgrade, in.terminal, *bytes);
}

}  // namespace

// For a build 1.0.1, a receipt for 1.0.2 gives true and one for 0.9.0 gives false; only equal
// versions go on to the build id.
Result<bool> keep_installed_copy(const Receipt& receipt) {
    const auto& build = desktop_build();
    auto order = NUV_TRY(compare_versions(receipt.version, build.version));
    if (order != Ordering::Equal) return order == Ordering::Higher;
    // Replacing a copy of the same version needs proof that it is this build's: a missing id, or
    // one that is not 24 characters long, counts as foreign. "release-0123456789abcdef" has the
    // required length, 8 + 16.
    return !receipt.build_id || receipt.build_id->size() != 24 || *receipt.build_id != build.build_id;
}

bool recorded_path_is_default(const std::optional<fs::path>& recorded, const fs::path& default_target) {
    // Compares component by component; the four-iterator form of std::equal also returns false
    // when one path is longer than the other.
    return recorded && std::equal(recorded->begin(), recorded->end(), default_target.begin(), default_target.end());
}

Result<void> integrate_cli_at_startup(const StartupInputs& in) {
    ProgramCli program(in.program_cli);
    const fs::path marker = in.data / INITIALIZED_MARKER;
    const fs::path default_target = CliLayout::under(in.home).command;
    auto recorded = NUV_TRY(read_cli_install_path(in.home, in.data));
    const fs::path target = recorded.value_or(default_target);

    auto installed = NUV_TRY(cli_installation_status(target));
    std::optional<Receipt> cli_receipt;
    if (installed) {
        auto receipt = NUV_TRY(receipt_of(target));
        auto keep = NUV_TRY(keep_installed_copy(receipt));
        // This leaves the whole function, so a CLI that is kept also leaves the skills as they
        // are.
        if (keep) return {};
        cli_receipt = std::move(receipt);
    }

    std::vector<std::string_view> refresh;
    for (auto harness : HARNESSES) {
        auto skill = NUV_TRY(agent_skill_path(in.home, harness));
        auto skill_installed = NUV_TRY(cli_installation_status(skill));
        // SKILL.md stands for the whole skill: without an intact installed copy the harness is
        // passed over, so a start never adds a skill that the user did not install or has removed.
        if (!skill_installed) continue;
        auto receipt = NUV_TRY(receipt_of(skill));
        auto keep = NUV_TRY(keep_installed_copy(receipt));
        if (keep) continue;
        const fs::path folder = skill.parent_path();
        bool changed = false;
        for (const auto& doc : skill_documents()) {
            auto bytes = NUV_TRY(read_file_if_present(folder / doc.name));
            // A document that is absent counts as changed, which covers one that this build added
            // to the set.
            if (!bytes || *bytes != doc.text) changed = true;
        }
        if (changed) {
            // Only examines and prepares the folders here. The documents are written after the CLI
            // step, so a problem found now comes before any change to the CLI.
            NUV_TRY(install_skill_files(folder, true));
            refresh.push_back(harness);
        }
    }

    bool changed = false;
    bool installed_now = false;
    if (cli_receipt) {
        // The status check proved the target's content hashes to its receipt's value.
        auto bytes = program.bytes();
        if (!bytes) return fail(bytes.error());
        // Equal bytes leave `changed` false even when the receipt names an older version, so the
        // version alone does not cause a reinstall.
        changed = sha256_hex(*bytes) != cli_receipt->hash;
    } else if (recorded_path_is_default(recorded, default_target)) {
        struct stat st{};
        // lstat does not follow links, so a link at the target fails the S_ISREG test below and is
        // not upgraded. ENOENT only means that nothing is there; any other error ends the call.
        const bool found = ::lstat(default_target.c_str(), &st) == 0;
        if (!found && errno != ENOENT) return fail(last_os_error());
        if (found && S_ISREG(st.st_mode)) {
            auto receipt = NUV_TRY(read_install_receipt(default_target));
            if (receipt && receipt->owner == RECEIPT_OWNER) {
                auto order = NUV_TRY(compare_versions(receipt->version, desktop_build().version));
                if (order == Ordering::Lower) {
                    // Upgrade is true because the copy was altered after its installation, and a
                    // plain install refuses such a copy. An altered copy of this same version does
                    // not get here.
                    NUV_TRY(run_install(in, target, true, program));
                    installed_now = true;
                }
            }
        }
    }

    if (!installed_now) {
        auto marked = NUV_TRY(exists_following_links(marker));
        // The marker separates a first run from a CLI that the user removed: once it exists, an
        // absent CLI stays absent. An intact copy whose bytes differ from the program's is
        // installed again despite the marker.
        bool install = !marked || changed;
        if (!install) {
            auto found = NUV_TRY(exists_following_links(target));
            // An existing target under a file name other than CLI_COMMAND_NAME is also handed to
            // the installer, even when it is marked and unchanged.
            install = found && target.filename() != CLI_COMMAND_NAME;
        }
        if (install)
            NUV_TRY(run_install(in, target, false, program));
    }

    // Each of these skills passed its examination above; install_agent_skills examines it again,
    // since the CLI step ran in between.
    for (auto harness : refresh)
        NUV_TRY(install_agent_skills(in.home, harness, false));
    return {};
}

Result<fs::path> startup_cli_executable(const StartupInputs& in) {
    auto target = NUV_TRY(cli_install_target(in.home, in.data));
    auto installed = NUV_TRY(cli_installation_status(target));
    // An absent or edited copy gives false without an error, and the program's own CLI is used
    // instead.
    return installed ? target : in.program_cli;
}

}  // namespace nuv::cli
