// The NUV skill that coding agents load: what it teaches and the references it points to.

#include "cli/install/skills.hpp"

namespace nuv::cli {
namespace {

// The text starts directly after the opening parenthesis because the front matter must begin on
// the very first line; a line break before the dashes would make it ordinary text. The md
// delimiter lets the document hold quotes, backslashes and parentheses unescaped, and only the
// closing parenthesis followed by md and a quote ends it. The reference paths named in the text
// must match the paths in DOCUMENTS, or an agent is sent to a file that is not there.
constexpr std::string_view SKILL = R"md(---
name: nuv
description: Search the user's local NUV knowledge base (their indexed folders of documents and notes) from the command line with the nuv CLI.
---

# NUV knowledge base

The user keeps folders of documents in NUV Davo. A local NUV service indexes them and answers searches; the
`nuv` command talks to that service. Use it when the user asks about their own documents, notes, papers or
files, or when an answer should be grounded in what they have collected.

## Before the first search

1. Check that the command is there: `nuv --version`. When it is missing, see `references/setup.md`.
2. Learn the commands of the installed version: `nuv --help`, then `nuv <command> --help`. Options differ
   between versions; trust the help text over memory.
3. The CLI needs the user's permission: access is switched on in NUV Davo under the CLI settings. When a
   command reports that access is off, ask the user to switch it on; do not try to work around it.

## Searching

- Search with the user's own words first, then with synonyms or the terms a document would use.
- Prefer a few focused searches to one broad one; narrow by folder when the user names one.
- Read the returned passages before answering, cite the documents by their paths, and say plainly when the
  knowledge base holds nothing relevant.
- Results are the user's private files: quote what is needed, nothing more.

## Which reference to read

- `references/parameters.md`: search options and how to read the results.
- `references/ignores.md`: why a file is missing from results and how ignore files exclude files.
- `references/setup.md`: installation, the knowledge base's folders, configuration and troubleshooting.
)md";

// Describes options by meaning and leaves their spelling to the help of the installed command, so
// a renamed flag does not make this page wrong. Keep exact flag names out of it when editing,
// since the installed version may differ from the one this text was built with.
constexpr std::string_view PARAMETERS = R"md(# Search options and results

The exact option names of the installed CLI are shown by `nuv search --help`; this page explains what they
mean and how to choose them.

## Options

- Query: the text to search for. Quote it in the shell when it holds spaces.
- Result count: how many passages to return. Start small (5 to 10) and ask for more only when needed.
- Folder: limits the search to one indexed folder or a folder inside it, given as a path.
- Output format: human-readable text for showing to the user, JSON for reading the results in a script.

## Results

Each result names the document (its path inside an indexed folder), the passage that matched and a score.
Scores order results within one search; do not compare them across searches. Several passages of one
document may appear; read them together.

## Good practice

- When the first search finds nothing useful, rephrase rather than raising the result count.
- Open a document itself when a passage is cut off and the rest matters.
- When results come from an unexpected folder, tell the user which folder they came from.
)md";

// The nearest ignore file decides, and rules do not add up down the tree. If a folder excludes
// drafts/ and its subfolder has an ignore file of its own, the outer drafts/ rule does not reach
// into that subfolder. This describes how the service behaves, so a change to its rules needs a
// change here too.
constexpr std::string_view IGNORES = R"md(# Excluding files from indexing

Each indexed folder may hold a `.nuvignore` file. It lists, one pattern a line, the files and folders that the
service leaves out of the index; the rules apply to the folder and every folder inside it that has no
`.nuvignore` of its own.

- A line names a file or folder pattern, for example `drafts/` or `*.log`.
- Lines starting with `#` are comments; empty lines are skipped.
- NUV Davo writes the file-type choices of a folder's index options into the same file, beside any rules
  written by hand; keep those lines when editing it.

A file missing from search results is usually excluded by a pattern, of a type that is not indexed, or still
waiting to be indexed. Look at the folder's `.nuvignore` first, and ask the user before changing it.
)md";

// Repeats facts that the installer's code decides: the command's place under the home folder, and
// the receipt name, which receipt_path forms as nuv.nuv-install.json for the command and which
// fits the pattern given here. When either changes in the code, this text must change with it,
// because agents follow it literally when the command is missing.
constexpr std::string_view SETUP = R"md(# Installation, knowledge base and configuration

## Installation

NUV Davo installs the `nuv` command for the current user as `~/.local/bin/nuv` and puts `~/.local/bin` on the
PATH of new login shells (by a marked block in the login profile) when it is not there already. A terminal
opened before the installation may need a new login to see the command. The desktop also installs this skill
into the skills folders of the coding agents that the user chose.

Files that NUV Davo installed carry a record beside them (`*.nuv-install.json`); the desktop never overwrites
or deletes a file without one. When the command is missing or reports a version mismatch, ask the user to
reinstall it from NUV Davo's CLI settings.

## The knowledge base

The knowledge base is the set of folders that the user added in NUV Davo. The local NUV service indexes their
documents and keeps its state in the user's data directory. The CLI reaches the service on the same machine;
when the service is not running, open NUV Davo or follow the CLI's own message.

## Configuration

- Access: the CLI works only while the user allows it in NUV Davo's CLI settings.
- Folders are added and removed in NUV Davo; ask the user rather than editing the service's files.
- Index rules per folder live in `.nuvignore` (see `references/ignores.md`).

## Troubleshooting

- `nuv: command not found`: the folder is not on PATH in this shell; try `~/.local/bin/nuv` directly.
- Access refused: ask the user to switch CLI access on.
- No results: check that the folder is indexed and not excluded by an ignore file.
)md";

// Pairs each text with its path relative to the skill's folder, with SKILL.md at the top and the
// others in references. A new document needs its own constant above, a row here and a mention in
// SKILL, since that page is what points readers to the references. The rows refer to string
// literals and copy no text.
constexpr SkillDocument DOCUMENTS[] = {
    {"SKILL.md", SKILL},
    {"references/parameters.md", PARAMETERS},
    {"references/ignores.md", IGNORES},
    {"references/setup.md", SETUP},
};

}  // namespace

// The span covers the whole array, four entries now, and its length follows the table when rows
// are added. Array and texts live as long as the program, so callers may keep the span and have
// nothing to free.
std::span<const SkillDocument> skill_documents() { return DOCUMENTS; }

}  // namespace nuv::cli
