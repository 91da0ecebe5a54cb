// Start-up to the first painted frame: nuv-davo on a warm data directory and on a first run, beside a bare
// WebKitGTK window painting a static page (the baseline), all on one private X server in the same run.
// Each iteration starts the program, waits until the screen shows its page (more than the background and a
// flat window: at least three colours), and ends it. Times are wall-clock from the start of the process.
//   build/bench/startup/nuv_startup_bench [--benchmark_repetitions=N]
//
// With --pairs N, runs N pairs instead, each program once a pair in alternating order, and prints for each
// run the first paint and the memory of the program's processes once it has settled (the sum of RSS and of
// PSS over the process and its descendants, WebKit's processes among them; the local service apart), and the
// medians and spread of the ratios to the baseline of the same pair:
//   nuv_startup_bench --pairs 5 [--settle SECONDS] [--program LABEL=PATH ...] [--trace DIR]
// Each --program (default: this build's nuv-davo) starts warm on a data directory of its own; --trace writes
// each run's standard error, with NUV_STARTUP_TRACE set, to DIR.

#include <benchmark/benchmark.h>

#include "platform/tests/env.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Resident and proportional set sizes in MiB, summed over a process and its descendants; the local service
// (a program named "nuv") is counted apart.
struct Memory {
    double rss = 0, pss = 0;
    double service_rss = 0;
    int processes = 0;
};

// The field `name` ("Rss:") of /proc/PID/smaps_rollup in MiB, or 0.
double rollup_field(pid_t pid, std::string_view name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name)) return std::atof(line.c_str() + name.size()) / 1024.0;
    return 0;
}

Memory memory_of_tree(pid_t root) {
    std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> parent, name
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const pid_t parent = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
        processes[std::atoi(name.c_str())] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, info] : processes)
            if (tree.contains(info.first) && tree.insert(pid).second) grew = true;
    }
    Memory m;
    for (pid_t pid : tree) {
        auto it = processes.find(pid);
        if (it == processes.end()) continue;
        if (it->second.second == "nuv") {
            m.service_rss += rollup_field(pid, "Rss:");
            continue;
        }
        m.rss += rollup_field(pid, "Rss:");
        m.pss += rollup_field(pid, "Pss:");
        ++m.processes;
    }
    return m;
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

    struct Run {
        double seconds = -1;  // to the first painted frame; -1 when nothing was painted within 60 s
        Memory memory;        // of the program's processes, `settle` seconds after the first paint
    };

    // Seconds from the start of `argv` to its first painted frame; ends it afterwards with `stop`.
    double first_paint(std::vector<std::string> argv, const fs::path& home, int stop) {
        return start_once(std::move(argv), home, stop, 0, {}).seconds;
    }

    // Starts `argv`, waits for its first painted frame and then `settle` seconds more, measures its
    // processes' memory and ends it with `stop`.
    Run start_once(std::vector<std::string> argv, const fs::path& home, int stop, double settle,
                   const fs::path& trace) {
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        Display* d = XOpenDisplay(display.c_str());
        auto variables = env(home);
        const auto start = Clock::now();
        // The trace counts from this start (the clock's reading in nanoseconds), the program's loading included.
        if (!trace.empty())
            variables["NUV_STARTUP_TRACE"] =
                std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
        const pid_t pid = nuv::platform::testing::spawn_child(std::move(argv), {variables.begin(), variables.end()}, {},
                                                              trace);
        Run run;
        while (Clock::now() - start < std::chrono::seconds(60)) {
            if (painted(d)) {
                run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XCloseDisplay(d);
        if (run.seconds >= 0 && settle > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(settle));
            run.memory = memory_of_tree(pid);
        }
        end(pid, stop);
        // The screen is blank again before the next start.
        Display* again = XOpenDisplay(display.c_str());
        for (int i = 0; i < 200 && painted(again); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XCloseDisplay(again);
        return run;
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string spread(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.2f (%.2f to %.2f)", median(v), v.front(), v.back());
    return text;
}

// The pairs mode: see the head of the file.
int run_pairs(int pairs, double settle, std::vector<std::pair<std::string, std::string>> programs, const fs::path& trace) {
    Screen& s = screen();
    if (s.display.empty()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    if (programs.empty()) programs.emplace_back("nuv-davo", NUV_DAVO_EXE);
    if (!trace.empty()) fs::create_directories(trace);
    for (const auto& [label, path] : programs) {
        const fs::path home = s.root / ("warm-" + label);
        fs::create_directories(home / "Documents");
        if (s.start_once({path}, home, SIGTERM, 0, {}).seconds < 0) {
            std::fprintf(stderr, "%s painted nothing on its first run\n", label.c_str());
            return 1;
        }
    }
    struct Figures {
        std::vector<double> paint, rss, pss, paint_ratio, rss_ratio, pss_ratio;
    };
    Figures bare;
    std::map<std::string, Figures> subject;
    for (int pair = 0; pair < pairs; ++pair) {
        // The baseline first in even pairs, last in odd ones.
        std::vector<std::pair<std::string, std::string>> order = programs;
        if (pair % 2 == 0) order.insert(order.begin(), {"bare", NUV_BARE_WEBVIEW});
        else order.emplace_back("bare", NUV_BARE_WEBVIEW);
        std::map<std::string, Screen::Run> runs;
        for (const auto& [label, path] : order) {
            const fs::path home = s.root / (label == "bare" ? std::string("bare") : "warm-" + label);
            const fs::path log = trace.empty() ? fs::path() : trace / (label + "-" + std::to_string(pair) + ".log");
            runs[label] = s.start_once({path}, home, SIGTERM, settle, log);
            const auto& r = runs[label];
            std::printf("pair %d %-10s first paint %7.1f ms  RSS %6.1f MiB  PSS %6.1f MiB  (%d processes; service RSS %.1f MiB)\n",
                        pair, label.c_str(), r.seconds * 1e3, r.memory.rss, r.memory.pss, r.memory.processes,
                        r.memory.service_rss);
            std::fflush(stdout);
        }
        const auto& b = runs["bare"];
        bare.paint.push_back(b.seconds * 1e3);
        bare.rss.push_back(b.memory.rss);
        bare.pss.push_back(b.memory.pss);
        for (const auto& [label, path] : programs) {
            const auto& r = runs[label];
            auto& f = subject[label];
            f.paint.push_back(r.seconds * 1e3);
            f.rss.push_back(r.memory.rss);
            f.pss.push_back(r.memory.pss);
            f.paint_ratio.push_back(r.seconds / b.seconds);
            if (b.memory.rss > 0) f.rss_ratio.push_back(r.memory.rss / b.memory.rss);
            if (b.memory.pss > 0) f.pss_ratio.push_back(r.memory.pss / b.memory.pss);
        }
    }
    std::printf("\nmedians over %d pairs (ratio to the bare window of the same pair: median (lowest to highest))\n", pairs);
    std::printf("%-10s first paint %7.1f ms  RSS %6.1f MiB  PSS %6.1f MiB\n", "bare", median(bare.paint), median(bare.rss),
                median(bare.pss));
    for (const auto& [label, f] : subject)
        std::printf("%-10s first paint %7.1f ms  RSS %6.1f MiB  PSS %6.1f MiB  ratios: paint %s, RSS %s, PSS %s\n",
                    label.c_str(), median(f.paint), median(f.rss), median(f.pss), spread(f.paint_ratio).c_str(),
                    spread(f.rss_ratio).c_str(), spread(f.pss_ratio).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 0;
    double settle = 5;
    std::vector<std::pair<std::string, std::string>> programs;
    fs::path trace;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--pairs") pairs = std::atoi(argv[++i]);
        else if (arg == "--settle") settle = std::atof(argv[++i]);
        else if (arg == "--trace") trace = argv[++i];
        else if (arg == "--program") {
            const std::string spec = argv[++i];
            const auto eq = spec.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "--program LABEL=PATH\n");
                return 2;
            }
            programs.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
        }
    }
    if (pairs > 0) return run_pairs(pairs, settle, std::move(programs), trace);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
