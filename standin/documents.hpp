#pragma once
// The text of documents that are not text files: PDF (poppler), the office formats and e-books (their XML,
// read out of the ZIP archive). The text comes as Markdown in reading order, each page, slide or sheet under
// a heading that names it ("第 3 页", "第 2 张幻灯片", "工作表 Sales"), so a passage's heading tells where
// it stands. A format that cannot be read, or a file without text, is an error that says why.

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace nuv::standin {

// Whether the extension (lower case, with its dot) names a document read by `document_text`, or one that
// needs a converter the stand-in does not have (its error says so).
bool converted_format(std::string_view extension);

// The Markdown text of the document; `limit` caps the bytes read out of an archive (a ZIP bomb is refused).
Result<std::string> document_text(const std::filesystem::path& file, std::uint64_t limit);

}  // namespace nuv::standin
