#pragma once
// Images whose text the parser places wrongly: on the continuation lines of a list item, a quote or an
// indented paragraph, a lazy line, after a byte-order mark, with a wrapped description or a code span holding
// "]". Publishing and subscriptions must rewrite each whole, whatever the line endings.

#include <fmt/format.h>

#include <string>
#include <vector>

namespace nuv::publishing::test {

struct ContinuationImage {
    const char* what;
    // {0} is the destination; in `rewritten`, the replacement text "(...)".
    const char* text;
    const char* rewritten;
};

inline const std::vector<ContinuationImage>& continuation_images() {
    static const std::vector<ContinuationImage> cases = {
        {"title on the next line of a list item", "- item ![a]({0}\n  \"title\")\n", "- item ![a]{0}\n"},
        {"destination on the next line of a quote", "> ![a](\n> {0})\n", "> ![a]{0}\n"},
        {"title on the next line of an indented paragraph", "text\n    ![a]({0}\n    (title))\n", "text\n    ![a]{0}\n"},
        {"image on an indented continuation line of a list item", "- item\n   ![a]({0})\n", "- item\n   ![a]{0}\n"},
        {"image on an indented continuation line", "text\n  ![a]({0})\n", "text\n  ![a]{0}\n"},
        {"image on a lazy line of a quote", "> quote\nlazy ![a]({0} \"t\")\n", "> quote\nlazy ![a]{0}\n"},
        {"image after a byte-order mark", "\xEF\xBB\xBF![a]({0}) after a byte-order mark\n",
         "\xEF\xBB\xBF![a]{0} after a byte-order mark\n"},
        {"wrapped description", "x ![a\nb c]({0} \"t\")\n", "x ![a\nb c]{0}\n"},
        {"code span holding ] in the description", "![a `]`]({0})\n", "![a `]`]{0}\n"},
        {"list in a quote, CRLF", "> - a\r\n>   ![b]({0}\r\n>   \"t\")\r\n", "> - a\r\n>   ![b]{0}\r\n"},
        {"quote in a list item, CR", "1. one\r\r   > ![a]({0}\r   > 'the title')\r", "1. one\r\r   > ![a]{0}\r"},
        {"image in a link, title on the next line", "- [![a]({0}\n  \"t\")](https://link.test)\n",
         "- [![a]{0}](https://link.test)\n"},
    };
    return cases;
}

inline std::string with(const char* pattern, const std::string& value) { return fmt::format(fmt::runtime(pattern), value); }

}  // namespace nuv::publishing::test
