// Fuzz target: the configuration-package reader. An input that begins with "NUVCONFIG" is taken as the bytes
// of a package file; any other input as the Backup JSON text inside a plain package, which the target seals
// with its checksum so that the reader gets past it. Opened without a password (an encrypted package only
// asks for one: its key derivation is too slow to fuzz). Whatever the reader accepts is written again as a
// package, which must open to the same Backup and the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_check.hpp"
#include "src/config_packages/package.hpp"

namespace {

using namespace nuv::config_packages;

void check_round_trip(const nuv::Result<OpenOutcome>& opened) {
    if (!opened) {
        const std::string& text = opened.error().message();
        FUZZ_CHECK(text == TEXT_UNSUPPORTED || text == TEXT_DAMAGED || text == TEXT_TOO_LARGE);
        return;
    }
    const auto* package = std::get_if<OpenedPackage>(&*opened);
    if (!package) return;  // encrypted: a password is asked for
    FUZZ_CHECK(package->revision.size() == 64);
    const std::string text = backup_to_json(package->backup);
    auto resealed = seal_package(package->backup, "");
    FUZZ_CHECK(resealed.has_value());
    auto again = open_package(*resealed, "");
    FUZZ_CHECK(again.has_value());
    const auto* back = std::get_if<OpenedPackage>(&*again);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(back->backup == package->backup);
    FUZZ_CHECK(backup_to_json(back->backup) == text);
    FUZZ_CHECK(back->revision == package_revision(*resealed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(nuv::fuzz::text_of(data, size));
    if (input.starts_with(PACKAGE_MAGIC)) {
        check_round_trip(open_package(input, ""));
        return 0;
    }
    std::string bytes(PACKAGE_MAGIC);
    bytes += static_cast<char>(FORM_PLAIN);
    const std::string digest = package_revision(input);
    for (std::size_t i = 0; i < DIGEST_SIZE; ++i)
        bytes += static_cast<char>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
    bytes += input;
    check_round_trip(open_package(bytes, ""));
    return 0;
}
