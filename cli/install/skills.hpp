#pragma once
// The NUV skill for coding agents: four Markdown documents stored in the program, installed with receipts
// into each agent's skills folder under the home, or removed again.

#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace nuv::cli {

struct SkillDocument {
    std::string_view name;  // relative to the skill folder
    std::string_view text;
};

// The skill's documents, SKILL.md first.
std::span<const SkillDocument> skill_documents();

// The agents whose skills folders we know, in their order.
inline constexpr std::string_view HARNESSES[] = {"claude-code", "codex", "opencode"};

Result<std::filesystem::path> agent_skill_path(const std::filesystem::path& home, std::string_view harness);

// Examines every document of the skill in `skill_folder` before any is written; with `install`, also proves
// that each existing document and receipt takes writes and that both folders take new files.
Result<void> install_skill_files(const std::filesystem::path& skill_folder, bool install);

// Installs (or removes) the skill of one harness; returns the skill file's path.
Result<std::filesystem::path> install_agent_skills(const std::filesystem::path& home, std::string_view harness,
                                                   bool remove);

}  // namespace nuv::cli
