#pragma once
// A release for the update tests: a signing key pair of the test's own in minisign's format, ZIP packages of
// a program folder, and a loopback HTTPS server that serves the manifest and the package.

#include <fcntl.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/support/share_service.hpp"
#include "src/updates/environment.hpp"

namespace nuv::updates::testing {

inline std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair.
struct SigningKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

    SigningKey() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        crypto_sign_keypair(pk.data(), sk.data());
        randombytes_buf(id.data(), id.size());
    }

    // The build setting's form: Base64 of the public-key file.
    std::string public_key_setting() const {
        std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(pk.begin(), pk.end());
        return to_base64("untrusted comment: minisign public key\n" + to_base64(raw) + "\n");
    }

    // The manifest's form: Base64 of the signature file, its trusted comment naming `version`. `legacy`
    // signs the bytes themselves ("Ed") instead of their BLAKE2b-512 hash ("ED").
    std::string sign(std::string_view bytes, std::string_view version, bool legacy = false) const {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        if (legacy)
            crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 sk.data());
        else
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
        const std::string comment = fmt::format("timestamp:1700000000\tfile:nuv-davo.zip\tversion:{}", version);
        std::string global_input(sig.begin(), sig.end());
        global_input += comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk.data());
        std::string line = (legacy ? "Ed" : "ED") + std::string(id.begin(), id.end()) + std::string(sig.begin(), sig.end());
        return to_base64("untrusted comment: signature from minisign secret key\n" + to_base64(line) +
                         "\ntrusted comment: " + comment + "\n" + to_base64(std::string(global.begin(), global.end())) +
                         "\n");
    }
};

// Base64 text wrapped as the `base64` tool writes it: 76 columns a line, each line ended.
inline std::string wrap_76(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 76) {
        out += text.substr(at, 76);
        out += '\n';
    }
    return out;
}

struct PackageEntry {
    std::string name;
    std::string bytes;
    unsigned mode = 0100644;  // with the file type bits; 0120777 for a link (bytes: its target)
};

inline std::string zip_package(const std::vector<PackageEntry>& entries) {
    const auto file = std::filesystem::temp_directory_path() / fmt::format("nuv-update-{}.zip", randombytes_random());
    int error = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& e : entries) {
        zip_int64_t index;
        if (e.name.ends_with('/')) {
            index = zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), 0);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
            index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_OVERWRITE);
        }
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16);
    }
    zip_close(za);
    std::ifstream in(file, std::ios::binary);
    std::string out{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(file);
    return out;
}

// A program folder's package: the program, its CLI and a library with its version link.
// `padding` random bytes in a data file make the package large enough to arrive in many pieces.
inline std::string program_package(std::string_view tag, std::size_t padding = 0) {
    std::string data(padding, '\0');
    randombytes_buf(data.data(), data.size());
    return zip_package({{"nuv-davo", fmt::format("#!/bin/sh\necho {}\n", tag), 0100755},
                        {"bin/", "", 040755},
                        {"bin/nuv", fmt::format("cli {}", tag), 0100755},
                        {"lib/libx.so.1.0", "library", 0100644},
                        {"lib/libx.so.1", "libx.so.1.0", 0120777},
                        {"share/data.bin", data, 0100644}});
}

// A folder that this process cannot change while the value lives: immutable for root (whom modes do not
// stop), read-only by its mode for anyone else. `held()` says whether the file system let it be so.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::geteuid() == 0) {
            immutable_ = set_immutable(true);
        } else {
            struct stat st{};
            if (::stat(folder_.c_str(), &st) == 0) {
                mode_ = st.st_mode & 07777;
                chmodded_ = ::chmod(folder_.c_str(), 0555) == 0;
            }
        }
    }
    ~UnwritableFolder() {
        if (immutable_) set_immutable(false);
        if (chmodded_) ::chmod(folder_.c_str(), mode_);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool held() const { return immutable_ || chmodded_; }

private:
    bool set_immutable(bool on) const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::filesystem::path folder_;
    mode_t mode_ = 0755;
    bool immutable_ = false, chmodded_ = false;
};

// The release server: "/latest-v2.json" and "/nuv-davo.zip" on the host site.test over HTTPS.
class ReleaseServer {
public:
    ReleaseServer()
        : server_([this](const nuv::testing::PlainRequest& r) { return answer(r); }, true) {}

    void publish(std::string version, std::string package, std::string signature) {
        std::lock_guard lock(mutex_);
        version_ = std::move(version);
        package_ = std::move(package);
        signature_ = std::move(signature);
    }
    void set_manifest(std::optional<std::string> body) {
        std::lock_guard lock(mutex_);
        manifest_override_ = std::move(body);
    }
    // The package download waits this long before it answers.
    void set_download_delay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    // The package is sent up to half its size, then waits this long before the rest.
    void set_download_pause(std::chrono::milliseconds pause) {
        std::lock_guard lock(mutex_);
        pause_ = pause;
    }
    void set_download(nuv::testing::PlainResponse response) {
        std::lock_guard lock(mutex_);
        download_override_ = std::move(response);
    }

    std::string manifest_url() const { return "https://site.test/latest-v2.json"; }
    std::string package_url() const { return "https://site.test/nuv-davo.zip"; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> user_agents() const {
        std::lock_guard lock(mutex_);
        return agents_;
    }

    // The environment that reaches this server and trusts its certificate, with the key `key`.
    UpdateEnvironment environment(const SigningKey& key) const {
        UpdateEnvironment env;
        env.public_key = key.public_key_setting();
        const std::string ca = server_.ca_file();
        const std::uint16_t port = server_.port();
        env.adjust_client = [ca, port](client::HttpClientOptions& o) {
            o.ca_file = ca;
            o.connect_to = {fmt::format("site.test:443:127.0.0.1:{}", port)};
        };
        env.proxy_sources.system = [] { return Result<std::optional<client::SystemProxyConfig>>(std::nullopt); };
        env.proxy_sources.environment = [](const char*) { return std::optional<std::string>(); };
        return env;
    }

    std::string manifest() const {
        return fmt::format(R"({{"version":"{}","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                           version_, package_url(), signature_);
    }

private:
    nuv::testing::PlainResponse answer(const nuv::testing::PlainRequest& r) {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r.method + " " + r.target);
            if (auto it = r.headers.find("user-agent"); it != r.headers.end()) agents_.push_back(it->second);
            if (r.target == "/nuv-davo.zip") delay = delay_;
        }
        std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex_);
        if (r.target == "/latest-v2.json")
            return {200, {{"Content-Type", "application/json"}}, manifest_override_ ? *manifest_override_ : manifest()};
        if (r.target == "/nuv-davo.zip") {
            if (download_override_) return *download_override_;
            nuv::testing::PlainResponse response{200, {{"Content-Type", "application/zip"}}, package_};
            if (pause_.count() > 0) {
                response.pause_after = package_.size() / 2;
                response.pause = pause_;
            }
            return response;
        }
        return {404, {}, "not found"};
    }

    mutable std::mutex mutex_;
    std::string version_ = "1.0.1", package_, signature_;
    std::optional<std::string> manifest_override_;
    std::chrono::milliseconds delay_{0}, pause_{0};
    std::optional<nuv::testing::PlainResponse> download_override_;
    std::vector<std::string> requests_, agents_;
    nuv::testing::PlainHttpServer server_;
};

}  // namespace nuv::updates::testing
