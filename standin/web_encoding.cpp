/*
 * Chooses a content coding from a request's Accept-Encoding, compresses bodies with Brotli or
 * gzip, and keeps the results in memory. The name that chosen_encoding() returns is the one
 * encoded() takes. encoded() compresses only when it has no entry for the key and coding, or when
 * the entry's hash or size differs from the body's. A null result means that the body is to be
 * sent as it is.
 */
#include "standin/web_encoding.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace nuv::standin {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The size test comes first because std::equal is given no end for `b`. The casts keep tolower
// defined for bytes above 127.
bool equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The weight of a coding in Accept-Encoding: its own q, else that of "*", else 0 (not accepted).
double weight_of(std::string_view header, std::string_view coding) {
    // Two optionals keep "listed with 0" apart from "not listed". For "gzip;q=0, *;q=0.5", gzip
    // has its own 0 and is refused despite the star, while br is not listed and gets 0.5.
    std::optional<double> own, any;
    while (!header.empty()) {
        const auto comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        double q = 1;
        if (const auto semi = item.find(';'); semi != std::string_view::npos) {
            std::string_view params = trim(item.substr(semi + 1));
            item = trim(item.substr(0, semi));
            if (params.size() > 2 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=') {
                const std::string value(trim(params.substr(2)));
                char* end = nullptr;
                q = std::strtod(value.c_str(), &end);
                // A weight that is no number or lies outside 0 to 1, such as "q=1.5", counts as a
                // refusal.
                if (end == value.c_str() || q < 0 || q > 1) q = 0;
            }
        }
        if (equal_folded(item, coding)) own = q;
        else if (item == "*") any = q;
    }
    return own ? *own : any ? *any : 0;
}

}  // namespace

std::optional<std::string_view> chosen_encoding(std::string_view accept_encoding) {
    // The weights are only tested against 0, never with each other: "gzip;q=1, br;q=0.1" still
    // gives Brotli. The names returned are literals, so they outlive the header.
    if (weight_of(accept_encoding, "br") > 0) return "br";
    if (weight_of(accept_encoding, "gzip") > 0) return "gzip";
    return std::nullopt;
}

bool compressible_type(std::string_view content_type) {
    // Prefixes are compared, so a type with parameters such as "text/html; charset=utf-8" matches
    // too.
    return content_type.starts_with("text/") || content_type.starts_with("application/json") ||
           content_type.starts_with("application/javascript") || content_type.starts_with("image/svg+xml") ||
           content_type.starts_with("application/wasm");
}

std::optional<std::string> brotli_compress(std::string_view body) {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 64, '\0');
    // Goes in as the room in `out` and comes back as the number of bytes written.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::string> gzip_compress(std::string_view body) {
    z_stream z{};
    // 16 + 15: a gzip wrapper around a window of 32 KiB.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    // deflateBound needs the initialised stream, as its answer depends on the window and wrapper
    // set above. With that much room, one deflate call with Z_FINISH can write the whole stream.
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    // Released before the result is judged, so both ways out free zlib's state.
    deflateEnd(&z);
    if (r != Z_STREAM_END) return std::nullopt;
    out.resize(size);
    return out;
}

struct EncodedFiles::Store {
    struct Entry {
        // Hash and size describe the uncompressed body, not `form`; together they tell whether the
        // file has changed since.
        std::size_t hash = 0;
        std::size_t size = 0;
        std::shared_ptr<const std::string> form;  // null: compressing did not pay
    };
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Entry> entries;  // (key, encoding)
};

EncodedFiles::EncodedFiles() : store_(std::make_unique<Store>()) {}
EncodedFiles::~EncodedFiles() = default;

std::shared_ptr<const std::string> EncodedFiles::encoded(const std::string& key, std::string_view body,
                                                         std::string_view encoding) {
    const std::size_t hash = std::hash<std::string_view>{}(body);
    const auto slot = std::make_pair(key, std::string(encoding));
    {
        std::lock_guard lock(store_->mutex);
        auto it = store_->entries.find(slot);
        // A stored null form is answered as well, so a body that did not shrink is not compressed
        // again on each request.
        if (it != store_->entries.end() && it->second.hash == hash && it->second.size == body.size()) return it->second.form;
    }
    // Made outside the lock: two first requests of one file may both compress it, and either result is kept.
    std::optional<std::string> made = encoding == "br" ? brotli_compress(body) : encoding == "gzip" ? gzip_compress(body) : std::nullopt;
    std::shared_ptr<const std::string> form;
    if (made && made->size() < body.size()) form = std::make_shared<const std::string>(std::move(*made));
    std::lock_guard lock(store_->mutex);
    // Replaces the entry of an older content, so a changed file adds none. Callers still sending
    // the old form keep it alive through their shared_ptr.
    store_->entries[slot] = Store::Entry{hash, body.size(), form};
    return form;
}

}  // namespace nuv::standin
