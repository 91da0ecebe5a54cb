#pragma once
// The images of a Markdown text (CommonMark, no extensions) and the byte range of each that a rewritten
// destination replaces, and the rewriting itself. The parser decides which images there are and where each
// points; the ranges come from our own scan of the source text of the image's block, since the parser's
// positions of inline elements are wrong on continuation lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::publishing {

// Byte range of an image's text that a rewritten destination replaces: from the "(" after its description to
// the end of an inline image, from the "[" of the label part to the end of a full or collapsed reference
// image, and the empty range just after the "]" of a shortcut reference image. Replacing it with "(address)"
// turns every form into an inline image without title.
struct ImageRange {
    std::size_t start = 0, end = 0;
    friend bool operator==(const ImageRange&, const ImageRange&) = default;
};
// One entry per distinct destination (as the parser reads it), in first-seen order, with the ranges of its
// images in document order.
struct ImageOccurrences {
    std::string destination;
    std::vector<ImageRange> ranges;
};
// Every image the parser sees, also one inside a link's text or another image's description. An image is
// left out only where our scan of its block disagrees with the parser, which the fuzz target
// `markdown_images` keeps from happening.
std::vector<ImageOccurrences> collect_markdown_images(std::string_view text);

struct Replacement {
    std::size_t start = 0, end = 0;
    std::string text;
};
// Applies the replacements from the end of the text towards its start.
std::string apply_replacements(std::string text, std::vector<Replacement> replacements);

}  // namespace nuv::publishing
