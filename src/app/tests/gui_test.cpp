// nuv-davo itself on the X server of the test run (GTK build): it starts, shows its main window with the
// embedded page, and quits through "quit-requested" with exit code 0, the service stopped.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

std::optional<Picture> grab_screen() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    Picture p;
    if (image != nullptr) {
        p.width = a.width;
        p.height = a.height;
        p.rgb.reserve(static_cast<std::size_t>(a.width) * a.height * 3);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long px = XGetPixel(image, x, y);
                p.rgb.push_back(static_cast<unsigned char>((px >> 16) & 0xff));
                p.rgb.push_back(static_cast<unsigned char>((px >> 8) & 0xff));
                p.rgb.push_back(static_cast<unsigned char>(px & 0xff));
            }
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    if (p.rgb.empty()) return std::nullopt;
    return p;
}

std::size_t distinct_colours(const Picture& p) {
    std::set<unsigned> colours;
    for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3 * 7)
        colours.insert(p.rgb[i] << 16 | p.rgb[i + 1] << 8 | p.rgb[i + 2]);
    return colours.size();
}

void put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

void write_png(const fs::path& path, const Picture& p) {
    std::string raw;
    for (int y = 0; y < p.height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&p.rgb[static_cast<std::size_t>(y) * p.width * 3]), p.width * 3);
    }
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    std::string header;
    put32(header, p.width);
    put32(header, p.height);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

TEST(NuvDavo, StartsShowsItsPageAndQuitsThroughQuitRequested) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    const fs::path root = fs::temp_directory_path() / ("nuv-davo-gui-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home/Documents");
    fs::create_directories(root / "data");
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    const fs::path err = root / "stderr.txt";

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("NUV_DATA_DIR", (root / "data").c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        if (::geteuid() == 0) {
            ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
            ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        }
        std::freopen(err.c_str(), "w", stderr);
        ::execl(NUV_DAVO_EXE, NUV_DAVO_EXE, static_cast<char*>(nullptr));
        std::_Exit(127);
    }

    // The page is up when the screen shows more than a plain background.
    std::optional<Picture> shot;
    const auto end = std::chrono::steady_clock::now() + 90s;
    bool service = false;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        service = service || fs::exists(root / "data/nuv-service.json");
        shot = grab_screen();
        if (service && shot && distinct_colours(*shot) > 8) break;
    }
    ASSERT_TRUE(shot);
    write_png(fs::path(NUV_SHOT_DIR) / "nuv-davo-main-window.png", *shot);
    EXPECT_TRUE(service);
    EXPECT_GT(distinct_colours(*shot), 8u) << "the screen stayed blank";

    // Logout: the page hears "quit-requested" and quits through the quit command.
    std::this_thread::sleep_for(1s);
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1200 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(50ms);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "nuv-davo did not quit";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(root / "data/nuv-service.json"));
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("会话结束"), std::string::npos) << "the page did not answer: " << text;
    fs::remove_all(root);
}

}  // namespace
