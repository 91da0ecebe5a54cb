/*
 * Decides which names and contents may travel in a share package. A path goes through
 * check_share_entry_path, which joins its components and hands the result to check_portable_name.
 * Contents go through EntryContentCheck: the constructor picks the rule from the extension, feed
 * gathers evidence piece by piece, and finish gives the verdict. Images are judged by the first
 * match in an ordered signature table, Markdown by a UTF-8 state machine whose state survives
 * between pieces. Outside that class the functions work on their arguments and constant tables
 * alone.
 */
#include "client/share/rules.hpp"

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

namespace nuv::client {
namespace {

// Decodes the code points of `s`; an invalid sequence yields U+FFFD for one byte.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            // Stepping one byte past a bad sequence guarantees progress, so the loop ends on any
            // input.
            out.push_back(0xFFFD);
            n = 1;
        } else {
            out.push_back(static_cast<char32_t>(cp));
        }
        p += n;
        left -= n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// "/" is absent because check_portable_name has already split on it. The ranges cover the C0
// controls, DEL and the C1 controls.
bool forbidden(char32_t c) {
    switch (c) {
        case '<': case '>': case ':': case '\\': case '|': case '?': case '*': case '"': return true;
        default: break;
    }
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Windows reserves device names whatever extension follows, so the stem ends at the first dot:
// "nul.tar.md" is refused as NUL. The digit may also be a superscript 1, 2 or 3. "COM0" and
// "COM10" pass, the first by its digit and the second by its length.
bool reserved_stem(const std::vector<char32_t>& component) {
    std::u32string stem;
    for (char32_t c : component) {
        if (c == '.') break;
        stem.push_back(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
    if (stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL") return true;
    if (stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT"))) {
        char32_t d = stem[3];
        return (d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return false;
}

// Encoding is not judged here, since an invalid byte decodes to U+FFFD; check_share_entry_path
// tests it beforehand. A trailing space or dot is refused because Windows drops it, which would
// turn the name into another one.
bool portable_component(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.back() == ' ' || part.back() == '.') return false;
    auto cps = code_points(part);
    if (reserved_stem(cps)) return false;
    for (char32_t c : cps)
        if (forbidden(c)) return false;
    return true;
}

bool is_cased(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

// The length test runs first, so a buffer too short for the signature gives false and memcmp stays
// within bounds.
bool has_prefix_bytes(std::span<const std::uint8_t> b, std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// Needs four readable bytes at `at`; ftyp ensures that with its 16-byte minimum. 00 00 00 1C gives
// 28.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}

// The "ftyp" box: its major brand and its compatible brands, when the box conditions hold.
struct Ftyp {
    std::string major;
    std::vector<std::string> compatible;
};
std::optional<Ftyp> ftyp(std::span<const std::uint8_t> b, std::uint64_t total) {
    if (b.size() < 16 || !has_prefix_bytes(b, 4, "ftyp")) return std::nullopt;
    std::uint32_t box = be32(b, 0);
    // Compared with the whole length, not with `b`, because the box may reach past the leading
    // bytes that were kept.
    if (box > total) return std::nullopt;
    Ftyp f;
    f.major.assign(reinterpret_cast<const char*>(b.data() + 8), 4);
    // The first 16 bytes are size, "ftyp", major brand and minor version; four-byte brands follow.
    // A box of 28 gives 7 - 4 = 3 brands, at offsets 16, 20 and 24. A size below 16 gives none,
    // and the condition keeps the unsigned subtraction from wrapping.
    std::uint64_t groups = box / 4 >= 4 ? box / 4 - 4 : 0;
    for (std::uint64_t i = 0; i < groups; ++i) {
        std::size_t at = 16 + static_cast<std::size_t>(i) * 4;
        // The box can be longer than the bytes at hand; brands beyond them are left out.
        if (at + 4 > b.size()) break;
        f.compatible.emplace_back(reinterpret_cast<const char*>(b.data() + at), 4);
    }
    return f;
}
bool has_brand(const Ftyp& f, std::string_view brand) {
    for (const auto& c : f.compatible)
        if (c == brand) return true;
    return false;
}

using Test = bool (*)(std::span<const std::uint8_t>, std::uint64_t);
// The test is a plain function pointer, so the lambdas in the table cannot capture anything.
struct Kind {
    std::string_view mime;
    Test test;
};

// The length comes from sizeof, less the terminator, because some signatures contain zero bytes:
// the first one in the table starts with one and would be empty if measured as a C string.
#define SIG(s) [](std::span<const std::uint8_t> b, std::uint64_t) { return has_prefix_bytes(b, 0, std::string_view(s, sizeof(s) - 1)); }

// The ordered signature list, up to the last kind that can decide an accepted image type: kinds after AVIF
// cannot change the verdict (an image extension needs one of the image kinds above them).
const std::array<Kind, 29> KINDS = {{
    {"application/wasm", SIG("\x00\x61\x73\x6D")},
    {"application/x-executable", SIG("\x7F" "ELF")},
    {"application/vnd.microsoft.portable-executable", SIG("MZ")},
    {"application/java", SIG("\xCA\xFE\xBA\xBE")},
    {"application/x-llvm", SIG("BC\xC0\xDE")},
    {"application/x-mach-binary", [](std::span<const std::uint8_t> b, std::uint64_t) {
         // The last two patterns are the first two with their bytes reversed, so either byte order
         // matches.
         return has_prefix_bytes(b, 0, "\xFE\xED\xFA\xCE") || has_prefix_bytes(b, 0, "\xFE\xED\xFA\xCF") ||
                has_prefix_bytes(b, 0, "\xCE\xFA\xED\xFE") || has_prefix_bytes(b, 0, "\xCF\xFA\xED\xFE");
     }},
    {"application/vnd.android.dex", SIG("dex\n")},
    {"application/vnd.android.dey", SIG("dey\n")},
    {"application/x-x509-ca-cert", SIG("\x30\x82")},
    {"application/x-coff", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return has_prefix_bytes(b, 0, "\x4C\x01") || has_prefix_bytes(b, 0, "\x64\x86");
     }},
    {"application/x-x509-ca-cert", SIG("-----BEGIN CERTIFICATE-----")},
    {"application/epub+zip", [](std::span<const std::uint8_t> b, std::uint64_t) {
         // A ZIP local file header is 30 bytes long, so with no extra field the first entry's name
         // starts at offset 30 and its stored content follows directly.
         return has_prefix_bytes(b, 0, "PK\x03\x04") && has_prefix_bytes(b, 30, "mimetypeapplication/epub+zip");
     }},
    {"application/x-mobipocket-ebook", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return has_prefix_bytes(b, 60, "BOOKMOBI");
     }},
    {"image/jpeg", SIG("\xFF\xD8\xFF")},
    {"image/jp2", SIG("\x00\x00\x00\x0C\x6A\x50\x20\x20")},
    {"image/png", SIG("\x89PNG")},
    {"image/gif", SIG("GIF")},
    {"image/webp", [](std::span<const std::uint8_t> b, std::uint64_t) { return has_prefix_bytes(b, 8, "WEBP"); }},
    {"image/x-canon-cr2", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return (has_prefix_bytes(b, 0, "II\x2A\x00") || has_prefix_bytes(b, 0, "MM\x00\x2A")) &&
                has_prefix_bytes(b, 8, "CR");
     }},
    {"image/tiff", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return has_prefix_bytes(b, 0, "II\x2A\x00") || has_prefix_bytes(b, 0, "MM\x00\x2A");
     }},
    {"image/bmp", SIG("BM")},
    {"image/vnd.ms-photo", SIG("II\xBC")},
    {"image/vnd.adobe.photoshop", SIG("8BPS")},
    {"image/vnd.microsoft.icon", SIG("\x00\x00\x01\x00")},
    {"image/heif", [](std::span<const std::uint8_t> b, std::uint64_t total) {
         auto f = ftyp(b, total);
         if (!f) return false;
         // These major brands are enough alone. The generic "mif1" and "msf1" say nothing about
         // the codec, so they need "heic" among the compatible brands.
         if (f->major == "heic" || f->major == "heix") return true;
         return (f->major == "mif1" || f->major == "msf1") && has_brand(*f, "heic");
     }},
    {"image/avif", [](std::span<const std::uint8_t> b, std::uint64_t total) {
         // HEIF is tested earlier, so a file with major brand "mif1" that lists both "heic" and
         // "avif" is reported as HEIF, and would be refused under an .avif name.
         auto f = ftyp(b, total);
         if (!f) return false;
         return f->major == "avif" || f->major == "avis" || has_brand(*f, "avif") || has_brand(*f, "avis");
     }},
    {"image/jxl", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return has_prefix_bytes(b, 0, "\xFF\x0A") ||
                has_prefix_bytes(b, 0, "\x00\x00\x00\x0C\x4A\x58\x4C\x20\x0D\x0A\x87\x0A");
     }},
    {"image/openraster", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return has_prefix_bytes(b, 0, "PK\x03\x04") && has_prefix_bytes(b, 30, "mimetypeimage/openraster");
     }},
    {"image/vnd.djvu", [](std::span<const std::uint8_t> b, std::uint64_t) {
         return has_prefix_bytes(b, 0, "AT&TFORM") && (has_prefix_bytes(b, 12, "DJVU") || has_prefix_bytes(b, 12, "DJVM"));
     }},
}};
#undef SIG

}  // namespace

// Empty text, a doubled slash and a trailing slash each produce an empty component, which
// portable_component refuses. A backslash does not separate here; it is a forbidden character.
Result<void> check_portable_name(std::string_view text) {
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!portable_component(part)) return fail(fmt::format("文件或目录名称不兼容，请重命名：{}", text));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

std::string lowercase_extension(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    // A leading dot marks a hidden name, not an extension: ".md" gives "", while "notes.v2.MD"
    // gives "md". A dot in a folder name does not count, as the folders are cut off above.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    if (!is_utf8(ext)) return {};
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::optional<std::string_view> image_mime_for_extension(std::string_view ext) {
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "avif") return "image/avif";
    return std::nullopt;
}

// The first match wins, so table order is part of the rule: bytes that start with "GIF" and carry
// "WEBP" at offset 8 are a GIF. `total` matters to the "ftyp" kinds, which compare the box size
// with it.
std::optional<std::string_view> detect_mime(std::span<const std::uint8_t> head, std::uint64_t total) {
    for (const Kind& k : KINDS)
        if (k.test(head, total)) return k.mime;
    return std::nullopt;
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
    auto p = bytes.data();
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
    while (left > 0) {
        // ASCII skips the library call. A zero byte is valid UTF-8 and passes here;
        // EntryContentCheck tracks it separately.
        if (*p < 0x80) {
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

EntryContentCheck::EntryContentCheck(std::string_view path) : path_(path) {
    std::string ext = lowercase_extension(path);
    // Exactly one of three states results: Markdown, an image with mime_ set, or refused. finish
    // relies on this when it dereferences mime_.
    if (ext == "md") markdown_ = true;
    else if (auto mime = image_mime_for_extension(ext)) mime_ = mime;
    else refused_ = true;
}

bool EntryContentCheck::feed(std::span<const std::uint8_t> chunk) {
    if (refused_) return false;
    total_ += chunk.size();
    if (!markdown_) {
        // Only the first HEAD_LIMIT bytes are kept, while total_ counts them all. Once the head is
        // full, room is 0 and later pieces add nothing. An image is judged in finish, so no piece
        // of it is refused here.
        std::size_t room = HEAD_LIMIT - head_.size();
        head_.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
        return true;
    }
    // UTF-8 as a state machine over the pieces (the same acceptance as utf8proc: no overlongs, surrogates or
    // code points beyond U+10FFFF), and the zero byte.
    for (std::uint8_t c : chunk) {
        // Noted before the encoding test, so a zero byte is recorded even after the text is
        // already known to be bad.
        if (c == 0) nul_ = true;
        if (bad_utf8_) continue;
        if (utf8_need_ == 0) {
            if (c < 0x80) continue;
            utf8_lead_ = c;
            utf8_seen_ = 0;
            // C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF, so
            // they are not valid leads. The count outlives the piece: E4 at the end of one chunk
            // sets 2, and BD A0 in the next brings it back to 0.
            if (c >= 0xC2 && c <= 0xDF) utf8_need_ = 1;
            else if (c >= 0xE0 && c <= 0xEF) utf8_need_ = 2;
            else if (c >= 0xF0 && c <= 0xF4) utf8_need_ = 3;
            else bad_utf8_ = true;
            continue;
        }
        if ((c & 0xC0) != 0x80) {
            bad_utf8_ = true;
            continue;
        }
        // Only the first continuation byte has a narrower range after these leads. ED A0 would
        // begin a surrogate, E0 80 an overlong form, and F4 90 a value above U+10FFFF.
        if (utf8_seen_ == 0) {
            if ((utf8_lead_ == 0xE0 && c < 0xA0) || (utf8_lead_ == 0xED && c > 0x9F) ||
                (utf8_lead_ == 0xF0 && c < 0x90) || (utf8_lead_ == 0xF4 && c > 0x8F))
                bad_utf8_ = true;
        }
        ++utf8_seen_;
        --utf8_need_;
    }
    // An unfinished sequence is not yet a failure, since the next piece may complete it.
    return !bad_utf8_ && !nul_;
}

Result<void> EntryContentCheck::finish() {
    if (refused_) return fail("分享包只允许 Markdown 和图片");
    if (markdown_) {
        // A count above zero means that the text ended inside a character. Encoding is reported
        // before a zero byte when both are wrong. An empty Markdown file passes.
        if (bad_utf8_ || utf8_need_ != 0)
            return fail(Error("Markdown 必须为 UTF-8 编码", Error("invalid utf-8 sequence")));
        if (nul_) return fail(fmt::format("Markdown 包含无效字符：{}", path_));
        return {};
    }
    auto detected = detect_mime({reinterpret_cast<const std::uint8_t*>(head_.data()), head_.size()}, total_);
    if (!detected || *detected != *mime_) return fail(fmt::format("图片内容与格式不符：{}", path_));
    return {};
}

Result<void> check_share_entry_content(std::string_view path, std::span<const std::uint8_t> bytes) {
    EntryContentCheck check(path);
    // The result of feed can be ignored, because the flags stay set and finish reports the
    // failure.
    check.feed(bytes);
    return check.finish();
}

std::string share_entry_key(std::string_view name) {
    // The copy supplies the terminating zero that utf8proc_NFC needs and a view may lack; it lives
    // until the call returns. The result is allocated with malloc, hence std::free. Where
    // normalisation fails, the name is used as it came.
    utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(std::string(name).c_str()));
    std::string composed = nfc ? std::string(reinterpret_cast<char*>(nfc)) : std::string(name);
    std::free(nfc);
    // Composing first makes "E" plus a combining acute and the single "É" give the same key, "é".
    auto cps = code_points(composed);
    std::string out;
    out.reserve(composed.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == 0x130) {  // İ: the one multi-character lower-case mapping
            out += "i\xCC\x87";
            continue;
        }
        if (c == 0x3A3) {  // Σ at the end of a word becomes final sigma
            // Neighbours are read from the original code points, not from the lowered output. In
            // "ΟΔΟΣ.md" a letter precedes Σ and a dot follows, so it becomes ς; in "ΣΑ", or
            // standing alone, it becomes σ.
            bool before = i > 0 && is_cased(cps[i - 1]);
            bool after = i + 1 < cps.size() && is_cased(cps[i + 1]);
            append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

Result<std::string> check_share_entry_path(std::string_view relative) {
    auto outside = [] { return fail("文件路径超出分享目录"); };
    // A drive prefix is refused even without a slash, as "C:x" is relative to that drive's current
    // folder.
    if (relative.size() >= 2 && relative[1] == ':' &&
        ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z')))
        return outside();
    if (!relative.empty() && (relative[0] == '/' || relative[0] == '\\')) return outside();
    std::string joined;
    std::size_t start = 0;
    bool first = true;
    // `<=` admits the empty part after a trailing separator. Empty parts and later "." parts are
    // dropped, so "a//b/./c\d" gives "a/b/c/d", while "./a" and any ".." are refused.
    while (start <= relative.size()) {
        std::size_t sep = relative.find_first_of("/\\", start);
        std::string_view part =
            relative.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part == ".") {
            if (first) return outside();
        } else if (part == "..") {
            return outside();
        } else if (!part.empty()) {
            if (!is_utf8(part)) return fail(Error("文件名必须为 Unicode", Error("invalid utf-8 sequence")));
            if (!joined.empty()) joined += '/';
            joined += part;
        }
        first = false;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    // An empty input, or one that leaves no component, is refused here as an empty name.
    NUV_TRY(check_portable_name(joined));
    return joined;
}

}  // namespace nuv::client
