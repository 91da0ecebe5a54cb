// Build tool: packs every file of a folder into the application's asset table. Each file becomes one Brotli
// stream in a blob that the generated source embeds; the SHA-256 digests of the script files and of the
// pages' inline scripts are written beside it for the content security policy.
//
//   nuv_pack_assets <folder> <output.cpp> <output.blob>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<base64>'"
std::string csp_hash(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The hashes of a page's inline scripts: every <script> element without a "src" attribute whose type is
// JavaScript (absent, "module" or a JavaScript MIME type) and whose content is not empty. Data blocks
// (application/json and the like) are not scripts and get none.
std::vector<std::string> inline_script_hashes(const std::string& html) {
    std::vector<std::string> hashes;
    const std::string low = lower(html);
    std::size_t at = 0;
    while ((at = low.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = low.find('>', at);
        if (tag_end == std::string::npos) break;
        const std::string tag = low.substr(at, tag_end - at);
        const std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                       tag.find("\nsrc=") != std::string::npos;
        bool script_type = true;
        if (auto t = tag.find("type="); t != std::string::npos) {
            std::string value = tag.substr(t + 5);
            if (!value.empty() && (value[0] == '"' || value[0] == '\'')) value = value.substr(1);
            script_type = value.starts_with("module") || value.starts_with("text/javascript") ||
                          value.starts_with("application/javascript");
        }
        const std::string content = html.substr(tag_end + 1, close - tag_end - 1);
        if (!has_src && script_type && !content.empty()) hashes.push_back(csp_hash(content));
        at = close;
    }
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: nuv_pack_assets <folder> <output.cpp> <output.blob>\n";
        return 2;
    }
    try {
        const fs::path root = argv[1];
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) paths.push_back(e.path().lexically_relative(root).generic_string());
        std::sort(paths.begin(), paths.end());
        if (std::find(paths.begin(), paths.end(), "index.html") == paths.end())
            throw std::runtime_error(root.string() + " has no index.html");

        std::string blob;
        std::ostringstream records, pages;
        std::vector<std::string> script_hashes;
        for (const std::string& rel : paths) {
            const std::string data = read_file(root / rel);
            const std::string packed = compress(data);
            records << "    {" << cpp_string("/" + rel) << ", " << blob.size() << "u, " << packed.size() << "u, "
                    << data.size() << "u},\n";
            blob += packed;
            if (rel.ends_with(".js")) script_hashes.push_back(csp_hash(data));
            if (rel.ends_with(".html")) {
                pages << "    {" << cpp_string("/" + rel) << ", {";
                for (const std::string& h : inline_script_hashes(data)) pages << cpp_string(h) << ", ";
                pages << "}},\n";
            }
        }
        std::sort(script_hashes.begin(), script_hashes.end());

        std::ofstream(argv[3], std::ios::binary) << blob;
        std::ostringstream cpp;
        cpp << "// Generated by nuv_pack_assets from " << root.generic_string() << "; do not edit.\n"
            << "#include \"src/assets/table.hpp\"\n\n"
            << "// blob " << csp_hash(blob) << "\n"
            << "asm(\".section .rodata\\n.balign 16\\nnuv_asset_blob_data:\\n.incbin \" "
            << cpp_string("\"" + fs::absolute(argv[3]).string() + "\"") << " \"\\n.previous\\n\");\n"
            << "extern \"C\" const unsigned char nuv_asset_blob_data[] asm(\"nuv_asset_blob_data\");\n\n"
            << "namespace nuv::assets {\n\n"
            << "const unsigned char* const ASSET_BLOB = nuv_asset_blob_data;\n"
            << "const std::size_t ASSET_BLOB_SIZE = " << blob.size() << "u;\n\n"
            << "const AssetRecord ASSET_RECORDS[] = {\n" << records.str() << "};\n"
            << "const std::size_t ASSET_COUNT = " << paths.size() << "u;\n\n"
            << "const std::vector<std::string_view> SCRIPT_ASSET_HASHES = {\n";
        for (const std::string& h : script_hashes) cpp << "    " << cpp_string(h) << ",\n";
        cpp << "};\n\nconst std::vector<PageHashes> PAGE_HASHES = {\n" << pages.str() << "};\n\n"
            << "}  // namespace nuv::assets\n";
        const std::string text = cpp.str();
        // Rewritten only when it changes, so that an unchanged interface compiles nothing again.
        std::string old;
        if (fs::exists(argv[2])) old = read_file(argv[2]);
        if (old != text) std::ofstream(argv[2], std::ios::binary) << text;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "nuv_pack_assets: " << e.what() << "\n";
        return 1;
    }
}
