// Start-up to the first painted frame: nuv-davo on a warm data directory and on a first run, beside a bare
// WebKitGTK window painting a static page (the baseline), all on one private X server in the same run.
// Each iteration starts the program, waits until the screen shows its page (more than the background and a
// flat window: at least three colours), and ends it. Times are wall-clock from the start of the process.
//   build/bench/startup/nuv_startup_bench [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include "platform/tests/env.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    return nuv::platform::testing::spawn_child(std::move(argv), {env.begin(), env.end()});
}

void end(pid_t pid, int sig) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    for (int i = 0; i < 600; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Screen {
    pid_t xvfb = -1;
    std::string display;
    fs::path root;

    Screen() {
        root = fs::temp_directory_path() / ("nuv-startup-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (int n = 250; n < 300 && display.empty(); ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            xvfb = spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {});
            for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) display = ":" + std::to_string(n);
        }
    }
    ~Screen() {
        end(xvfb, SIGTERM);
        fs::remove_all(root);
    }

    // Whether the screen shows at least three colours (sampled on a grid).
    bool painted(Display* d) {
        XWindowAttributes a;
        XGetWindowAttributes(d, DefaultRootWindow(d), &a);
        XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        std::set<unsigned long> colours;
        for (int y = 0; y < a.height && colours.size() < 3; y += 6)
            for (int x = 0; x < a.width && colours.size() < 3; x += 6) colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
        return colours.size() >= 3;
    }

    std::map<std::string, std::string> env(const fs::path& home) const {
        std::map<std::string, std::string> e = {
            {"DISPLAY", display}, {"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()}, {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()}, {"NUV_DATA_DIR", (home / "data").string()},
            {"GDK_BACKEND", "x11"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
        if (::geteuid() == 0) e["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
        return e;
    }

    // Seconds from the start of `argv` to its first painted frame; ends it afterwards with `stop`.
    double first_paint(std::vector<std::string> argv, const fs::path& home, int stop) {
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        Display* d = XOpenDisplay(display.c_str());
        const auto start = Clock::now();
        const pid_t pid = spawn(std::move(argv), env(home));
        double seconds = -1;
        while (Clock::now() - start < std::chrono::seconds(60)) {
            if (painted(d)) {
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XCloseDisplay(d);
        end(pid, stop);
        // The screen is blank again before the next start.
        Display* again = XOpenDisplay(display.c_str());
        for (int i = 0; i < 200 && painted(again); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XCloseDisplay(again);
        return seconds;
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

void measure(benchmark::State& state, const std::function<double()>& once) {
    if (screen().display.empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        const double seconds = once();
        if (seconds < 0) {
            state.SkipWithError("nothing was painted within 60 s");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_BareWebKitFirstPaint(benchmark::State& state) {
    measure(state, [] { return screen().first_paint({NUV_BARE_WEBVIEW}, screen().root / "bare", SIGTERM); });
}

void BM_NuvDavoWarmStartFirstPaint(benchmark::State& state) {
    const fs::path home = screen().root / "warm";
    if (!fs::exists(home / "data/nuv.sqlite")) {
        // The first run makes the data directory, installs the CLI and indexes the default folder.
        fs::create_directories(home / "Documents");
        (void)screen().first_paint({NUV_DAVO_EXE}, home, SIGTERM);
    }
    measure(state, [&] { return screen().first_paint({NUV_DAVO_EXE}, home, SIGTERM); });
}

void BM_NuvDavoFirstRunFirstPaint(benchmark::State& state) {
    int run = 0;
    measure(state, [&] {
        const fs::path home = screen().root / ("first-" + std::to_string(++run));
        fs::create_directories(home / "Documents");
        return screen().first_paint({NUV_DAVO_EXE}, home, SIGTERM);
    });
}

BENCHMARK(BM_BareWebKitFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NuvDavoWarmStartFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NuvDavoFirstRunFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
