/*
 * Places the skill's documents in one harness's skills folder under the home, or takes them off.
 * The harness name selects the folder. The levels below the home are then checked for links, and
 * the whole set of documents is examined before the first one is written or removed, so a refusal
 * found there leaves the documents as they were. The startup code also calls the examination step
 * by itself, to learn early whether a refresh can succeed.
 */
#include "cli/install/skills.hpp"

#include <fmt/format.h>

#include "cli/install/receipt.hpp"

namespace nuv::cli {
namespace fs = std::filesystem;
namespace {

// Refuses a link at any level between the home and the skill folder, the skill folder included.
Result<void> refuse_links_below(const fs::path& home, const fs::path& skill_folder) {
    // The home itself is not tested, so a home reached through a link is accepted; for claude-code
    // the levels tested are .claude, .claude/skills and .claude/skills/nuv.
    fs::path level = home;
    for (const auto& part : skill_folder.lexically_relative(home)) {
        level /= part;
        auto own = NUV_TRY(own_status(level));
        // Nothing exists at this level, so nothing can exist below it either and the walk ends.
        if (!own) return {};
        if (fs::is_symlink(*own)) return fail(fmt::format("安装位置是符号链接，未修改：{}", level.string()));
    }
    return {};
}

}  // namespace

Result<fs::path> agent_skill_path(const fs::path& home, std::string_view harness) {
    // Each name in HARNESSES needs a row here: a name without one gives an error, which would also
    // end the startup integration that loops over that list.
    const char* folder = harness == "claude-code" ? ".claude/skills"
                         : harness == "codex"     ? ".agents/skills"
                         : harness == "opencode"  ? ".config/opencode/skills"
                                                  : nullptr;
    if (!folder) return fail(fmt::format("未知 Harness：{}", harness));
    return home / folder / "nuv/SKILL.md";
}

Result<void> install_skill_files(const fs::path& skill_folder, bool install) {
    const fs::path references = skill_folder / "references";
    auto ref = NUV_TRY(own_status(references));
    if (ref && fs::is_symlink(*ref)) return fail(fmt::format("参考文档目录是符号链接，未修改：{}", references.string()));

    for (const auto& doc : skill_documents()) {
        const fs::path path = skill_folder / doc.name;
        const fs::path receipt = receipt_path(path);
        auto rst = NUV_TRY(own_status(receipt));
        // The receipt is examined even when its document is gone, because a folder or link under
        // the receipt's name would get in the way of the later write.
        if (rst) {
            if (fs::is_directory(*rst) || fs::is_symlink(*rst))
                return fail(fmt::format("安装记录不是普通文件，未修改：{}", receipt.string()));
            if (install)
                NUV_TRY(probe_writable(receipt));
        }
        auto dst = NUV_TRY(own_status(path));
        if (dst) {
            // With false, a document edited since its installation is refused, as is one without a
            // receipt.
            NUV_TRY(check_install_target_ownership(path, false));
            if (install)
                if (auto r = probe_writable(path); !r)
                    return fail(Error(fmt::format("无法更新 Skill：{}", path.string()), r.error()));
        }
    }
    // Reached only after every document has passed, so a refused installation creates no folders.
    // Creating `references` creates the skill folder above it too.
    if (install) {
        std::error_code ec;
        fs::create_directories(references, ec);
        if (ec) return fail(io_error(ec));
        NUV_TRY(probe_new_file(skill_folder));
        NUV_TRY(probe_new_file(references));
    }
    return {};
}

Result<fs::path> install_agent_skills(const fs::path& home, std::string_view harness, bool remove) {
    auto skill_file = agent_skill_path(home, harness);
    if (!skill_file) return skill_file;
    const fs::path skill_folder = skill_file->parent_path();
    NUV_TRY(refuse_links_below(home, skill_folder));
    NUV_TRY(install_skill_files(skill_folder, !remove));
    for (const auto& doc : skill_documents()) {
        const fs::path path = skill_folder / doc.name;
        // Removal deletes files one by one through their receipts; the folders stay.
        NUV_TRY(remove ? remove_installed_file(path) : install_file_with_receipt(path, doc.text, InstallOptions{}));
    }
    return skill_file;
}

}  // namespace nuv::cli
