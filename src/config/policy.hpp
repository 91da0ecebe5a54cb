#pragma once
// The content security policy of the interface's pages. The release policy is what the program applies;
// the development policy is carried for a build that loads its pages from the development server.

#include <string>
#include <string_view>
#include <vector>

namespace nuv::config {

// The product's public web site origin (a build setting), e.g. "https://nuv.example".
std::string_view website_origin();

// One line of directives separated by "; ".
const std::string& release_policy();
const std::string& development_policy();

// The release policy of one page: `script_sources` (the asset table's hashes for that page) added to
// script-src.
std::string page_policy(const std::vector<std::string_view>& script_sources);

// Adds sources to one directive of a policy text (the directive is appended when missing); the other
// directives keep their order and text.
std::string add_sources(std::string_view policy, std::string_view directive,
                        const std::vector<std::string_view>& sources);

}  // namespace nuv::config
