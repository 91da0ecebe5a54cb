#pragma once
// Text helpers of the service that do not need its state (declared apart from service_impl.hpp, which holds
// the whole reply and request, so that the tests can use them).

#include <cstddef>
#include <string>
#include <string_view>

namespace nuv::standin {

// SHA-256 of the text, in lowercase hexadecimal.
std::string content_hash(std::string_view text);

// A passage as one line of an answer's numbered list: at most `limit` bytes of its text (cut on a character
// boundary), its lines joined by spaces and each line's own block marks (headings, quotes, list and task
// marks, code fences) dropped, so that it stays one item of the list it is put in.
std::string excerpt_line(std::string_view passage, std::size_t limit);

}  // namespace nuv::standin
