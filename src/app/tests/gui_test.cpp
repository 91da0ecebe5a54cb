// nuv-davo itself on the X server of the test run (GTK build): it starts, shows its main window with the
// embedded page, and quits through "quit-requested" with exit code 0, the service stopped.

#include <gtest/gtest.h>

#include "platform/tests/env.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Runs the built application as a child process and judges it from outside, by its X windows, the
// files it leaves, its standard error and its exit status. The first test uses the X server that
// DISPLAY names and decides from a screenshot whether the page is drawn. The window tests each
// build a PrivateDesktop, start the application in it, find and drive its windows through X, and
// hand over to expect_clean_quit once they have asked it to end. Progress is found by polling
// against a deadline, since the application reports nothing to the test directly. Child owns the
// processes of a private desktop, so a test that stops half way still ends them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tray's icon folders that the process `pid` made in the temporary folder.
std::vector<fs::path> tray_folders_of(pid_t pid) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The dash after the number keeps process 12 from matching the folders of process 123.
    const std::string prefix = "nuv-tray-" + std::to_string(pid) + "-";
    // With the error code passed in, a temporary folder that cannot be opened gives an empty list
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec))
        if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    return out;
}

// Pixels lie row by row from the top left, three bytes each with no padding, so rgb holds width *
// height * 3 bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Opens a connection of its own for each shot and closes it again, so it can be called while the
// application is still starting. No display and no image both give nullopt; a returned picture is
// never empty.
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
                // Red is taken from bits 16 to 23, green from 8 to 15 and blue from the lowest
                // eight: 0x336699 becomes the bytes 0x33, 0x66, 0x99. This fits a 24-bit screen
                // with that channel order.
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

// Looks at every seventh pixel only, a step of 21 bytes, which keeps repeated calls cheap: a
// 1280x900 picture needs 164572 samples instead of 1152000. The result can therefore be lower than
// the true number of colours, never higher.
std::size_t distinct_colours(const Picture& p) {
    std::set<unsigned> colours;
    for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3 * 7)
        colours.insert(p.rgb[i] << 16 | p.rgb[i + 1] << 8 | p.rgb[i + 2]);
    return colours.size();
}

// PNG stores its integers with the highest byte first, whatever the machine uses: 1280 is written
// as 00 00 05 00.
void put32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data, which is why those two are joined first. `type` must have four
// characters.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

void write_png(const fs::path& path, const Picture& p) {
    std::string raw;
    for (int y = 0; y < p.height; ++y) {
        // Each PNG row starts with a filter byte, and zero means the row is stored unfiltered. A
        // row of 1280 pixels thus takes 3841 bytes.
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&p.rgb[static_cast<std::size_t>(y) * p.width * 3]), p.width * 3);
    }
    // compressBound gives the worst case, so the buffer is large enough for any picture. compress
    // then replaces `size` with the length really used, and the string is cut to it; otherwise the
    // chunk would carry the unused tail.
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(size);
    std::string header;
    put32(header, p.width);
    put32(header, p.height);
    // Eight bits per channel, colour type 2 (RGB), then the standard compression and filter
    // methods and no interlacing. The length is given because a plain C string would end at the
    // first zero byte.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// Runs on the shared X server without a window manager of its own, so the whole screen is examined
// rather than one window. The application gets a throwaway home, data and runtime folder, and the
// test reads the results there after the process has ended.
TEST(NuvDavo, StartsShowsItsPageAndQuitsThroughQuitRequested) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // The process id keeps test programs that run at the same time apart. Ids are reused, so
    // leftovers of an earlier run are removed before the folders are made.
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
        // Set for root alone; under an ordinary user the child keeps whatever it inherited for
        // these two variables.
        if (::geteuid() == 0) {
            ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
            ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        }
        // The redirected descriptor survives execl, so what the application writes to standard
        // error lands in the file the test reads at the end.
        std::freopen(err.c_str(), "w", stderr);
        ::execl(NUV_DAVO_EXE, NUV_DAVO_EXE, static_cast<char*>(nullptr));
        // Reached only when execl failed. _Exit leaves without running the exit handlers or
        // flushing the buffers copied from the test program, and 127 is the shell's usual status
        // for a command that could not be run.
        std::_Exit(127);
    }

    // The page is up when the screen shows more than a plain background.
    std::optional<Picture> shot;
    const auto end = std::chrono::steady_clock::now() + 90s;
    bool service = false;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        // Once seen, the service file counts as seen for the rest of the loop, so the two
        // conditions for leaving need not come true in the same round.
        service = service || fs::exists(root / "data/nuv-service.json");
        shot = grab_screen();
        if (service && shot && distinct_colours(*shot) > 8) break;
    }
    // After a timeout `shot` still holds the last grab. It is written out before the checks below,
    // so a blank screen leaves a picture to look at.
    ASSERT_TRUE(shot);
    write_png(fs::path(NUV_SHOT_DIR) / "nuv-davo-main-window.png", *shot);
    EXPECT_TRUE(service);
    EXPECT_GT(distinct_colours(*shot), 8u) << "the screen stayed blank";

    // Logout: the page hears "quit-requested" and quits through the quit command.
    std::this_thread::sleep_for(1s);
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    // 1200 rounds of 50 ms allow about 60 seconds for the quit. waitpid returns 0 while the
    // process still runs and its id once it has ended.
    for (int i = 0; i < 1200 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(50ms);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "nuv-davo did not quit";
    }
    // A process that SIGTERM simply killed has no exit code and fails here, so passing means the
    // application handled the signal and left by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(root / "data/nuv-service.json"));
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The application's own message on standard error is the only trace of a page that stayed
    // silent, so its absence is what is checked.
    EXPECT_EQ(text.find("会话结束"), std::string::npos) << "the page did not answer: " << text;
    EXPECT_TRUE(tray_folders_of(pid).empty()) << "the tray's icon folder was left behind";
    fs::remove_all(root);
}


// --- a desktop of its own: a private X server, optionally a window manager, a private session bus with or
// without a tray host ----------------------------------------------------------------------------------------

// A child process with extra variables; its standard output into `out` (a file) when given. Killed and
// waited for when the handle goes.
class Child {
public:
    // A default Child holds no process; assigning one to a running Child is how PrivateDesktop
    // stops it.
    Child() = default;
    Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env, const fs::path& out = {},
          const fs::path& err = {})
        : pid_(nuv::platform::testing::spawn_child(std::move(argv), {env.begin(), env.end()}, out, err)) {}
    // The source is left with -1, so only one handle ever signals and reaps a given process.
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    // The swap hands the old process to the temporary on the right, whose destructor ends it when
    // the statement is over. `app_ = Child()` therefore returns only after the old process has
    // been stopped.
    Child& operator=(Child&& other) noexcept {
        std::swap(pid_, other.pid_);
        return *this;
    }
    // Asked to end first (an X server removes its lock and socket then), killed when it does not.
    ~Child() {
        // Without this guard kill(-1, ...) would signal every process the user may signal, and
        // kill(0, ...) the test's own process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait(5s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once the child ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
    bool running() {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    pid_t pid_ = -1;
};

// A file that does not exist yet reads as an empty string, so callers can poll for output before
// the child has created it.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Asks `done` once more after the deadline, so a condition that came true during the last pause
// still counts. The function may run many times; several tests use it to store the window or
// extents they have just found.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

struct DesktopOptions {
    bool window_manager = false;
    bool tray_host = false;  // with a notification service beside it
    bool default_data_directory = false;  // the data directory of a first start (no NUV_DATA_DIR)
};

// Starts its parts in the order they depend on each other: X server, session bus, then the
// optional window manager and tray host. If the server or the bus does not come up, the
// constructor returns early and ready() stays false, which makes the test skip. ready() speaks for
// those two only.
class PrivateDesktop {
public:
    explicit PrivateDesktop(DesktopOptions options) : default_data_(options.default_data_directory) {
        // The counter separates desktops made by one test program, the process id those of
        // different programs.
        root_ = fs::temp_directory_path() / ("nuv-davo-desktop-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home/Documents");
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        // The server picks a free display itself and names it: tests that start side by side never share one.
        const fs::path named = root_ / "display";
        // Descriptor 1 is the child's standard output, which goes to the file `named`; the display
        // number is read from there.
        xvfb_ = Child({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {}, named);
        eventually([&] {
            const std::string text = read_text(named);
            // The number is complete only with its newline. A read that catches "1" of "12\n"
            // waits for the next round, and the full text then gives ":12".
            if (text.empty() || text.back() != '\n') return false;
            display_ = ":" + text.substr(0, text.size() - 1);
            return true;
        }, 10s);
        if (display_.empty()) return;
        // A session bus of its own, so that no tray or notification service of the machine takes part.
        const fs::path address = root_ / "bus-address";
        // With --nofork the daemon stays the process that Child started, so ending the Child
        // really ends the bus.
        bus_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, address, root_ / "bus.log");
        if (!eventually([&] { return read_text(address).find("unix:") != std::string::npos; }, 10s)) return;
        bus_address_ = read_text(address);
        while (!bus_address_.empty() && bus_address_.back() == '\n') bus_address_.pop_back();
        if (options.window_manager) {
            wm_ = Child({"openbox", "--sm-disable"}, {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}}, {},
                        root_ / "openbox.log");
            Display* d = XOpenDisplay(display_.c_str());
            // openbox is up once it names itself on the root window.
            eventually([&] {
                // A window manager that follows the desktop conventions sets this root property to
                // a window of its own. One item of type WINDOW is therefore the sign that it has
                // taken over the screen.
                Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
                Atom type;
                int format;
                unsigned long n, after;
                unsigned char* data = nullptr;
                const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                                      &after, &data) == Success && n == 1;
                if (data) XFree(data);
                return found;
            }, 20s);
            XCloseDisplay(d);
        }
        if (options.tray_host) {
            host_output_ = root_ / "host.txt";
            // The host's output goes to a file that the tests search later for the tray item and
            // the notifications it reports.
            host_ = Child({NUV_TEST_TRAY_HOST}, {{"DBUS_SESSION_BUS_ADDRESS", bus_address_}}, host_output_);
            eventually([&] { return read_text(host_output_).find("ready") != std::string::npos; }, 20s);
        }
        ready_ = true;
    }
    // The application goes first, while its display and bus still exist, and the X server last.
    // Each assignment waits for that process to end, so nothing writes into the folder any more
    // when it is removed.
    ~PrivateDesktop() {
        app_ = Child();
        host_ = Child();
        wm_ = Child();
        bus_ = Child();
        xvfb_ = Child();
        fs::remove_all(root_);
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }
    const fs::path& root() const { return root_; }
    std::string host_output() const { return host_output_.empty() ? std::string() : read_text(host_output_); }

    // Everything that could lead to the user's real files points below the root folder, and
    // display and bus are the private ones. A second start must use this same environment to meet
    // the running application.
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env = {
            {"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}, {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "home/.local/share").string()}, {"XDG_CONFIG_HOME", (root_ / "home/.config").string()},
            {"XDG_CACHE_HOME", (root_ / "home/.cache").string()}, {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}};
        // Left out for a first start, so that the application chooses its folder itself;
        // data_directory() then names the place expected below XDG_DATA_HOME.
        if (!default_data_) env["NUV_DATA_DIR"] = (root_ / "data").string();
        if (::geteuid() == 0) {
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
        }
        return env;
    }

    // Starts nuv-davo and waits until its service runs and its page had time to start.
    Child& start_app() {
        // Starting again would first stop the application that is already held and then overwrite
        // its error file.
        app_ = Child({NUV_DAVO_EXE}, environment(), {}, root_ / "stderr.txt");
        eventually([&] { return service_running(); }, 90s);
        std::this_thread::sleep_for(2s);
        return app_;
    }
    Child& app() { return app_; }
    std::string app_errors() const { return read_text(root_ / "stderr.txt"); }
    bool service_running() const { return fs::exists(data_directory() / "nuv-service.json"); }
    fs::path data_directory() const { return default_data_ ? root_ / "home/.local/share/com.nuv.desktop" : root_ / "data"; }

private:
    static inline int count_ = 0;
    bool default_data_ = false;
    fs::path root_;
    std::string display_;
    std::string bus_address_;
    fs::path host_output_;
    // Declared in starting order. Members are destroyed in reverse, so even if the constructor
    // throws, the application goes before the bus and the server.
    Child xvfb_, bus_, wm_, host_, app_;
    bool ready_ = false;
};

// X11 of one display, for finding, looking at and acting on the application's windows.
class X {
public:
    // Windows come and go while the test looks at them: a request about one that is gone is no failure.
    explicit X(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        // Xlib's default handler ends the program on an error. The handler belongs to the whole
        // process, so it also covers every other connection the test has open.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X() {
        if (d_) XCloseDisplay(d_);
    }
    explicit operator bool() const { return d_ != nullptr; }

    // The client window whose _NET_WM_NAME is `title`, anywhere in the tree (framed by a window manager or not).
    ::Window find(const std::string& title) { return find_below(DefaultRootWindow(d_), title); }

    // Accepts 0, the answer of find() for no match, so the two calls can be nested. IsViewable
    // needs all parents mapped as well, so a window inside a hidden frame does not count.
    bool viewable(::Window w) {
        XWindowAttributes a{};
        return w != 0 && XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
    }

    // left, right, top, bottom of the frame a window manager put around `w`; nothing without one.
    std::optional<std::array<long, 4>> frame_extents(::Window w) {
        // A window without the property gives an empty list, which tells "no frame" apart from a
        // frame whose sides are zero.
        auto v = cardinals(w, "_NET_FRAME_EXTENTS");
        if (v.size() != 4) return std::nullopt;
        return std::array<long, 4>{v[0], v[1], v[2], v[3]};
    }

    // The window's position on the screen and its size.
    std::array<int, 4> geometry(::Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        int x = 0, y = 0;
        ::Window child;
        // The x and y of the attributes are relative to the parent, which is the frame under a
        // window manager. Translating the window's own origin to the root gives the real place on
        // the screen.
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // The pauses let the window under the pointer notice the move before the button goes down, and
    // see a press of some length. XSync sends each step at once; otherwise the requests could wait
    // in Xlib's buffer through the pause.
    void click(int x, int y) {
        XTestFakeMotionEvent(d_, -1, x, y, 0);
        XSync(d_, False);
        std::this_thread::sleep_for(150ms);
        XTestFakeButtonEvent(d_, 1, True, 0);
        XSync(d_, False);
        std::this_thread::sleep_for(80ms);
        XTestFakeButtonEvent(d_, 1, False, 0);
        XSync(d_, False);
    }

    void press(std::initializer_list<KeySym> keys) {
        // Keys go down in the given order and come up in reverse, so modifiers must be listed
        // first. For Control, Shift, space, both modifiers are held for the whole time that space
        // is down.
        for (KeySym k : keys) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, 0);
        XSync(d_, False);
        std::this_thread::sleep_for(80ms);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *it), False, 0);
        XSync(d_, False);
    }

    // What a window manager sends for its close button.
    void ask_to_close(::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window. The window is not destroyed by this; what follows is the application's decision.
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

private:
    std::vector<long> cardinals(::Window w, const char* name) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 16, False, XA_CARDINAL, &type, &format, &n, &after,
                               &data) == Success && data != nullptr && format == 32) {
            // Xlib hands out 32-bit property items as an array of long, even where long has 64
            // bits. Reading them as 32-bit integers would give wrong values there.
            auto* values = reinterpret_cast<long*>(data);
            out.assign(values, values + n);
        }
        if (data) XFree(data);
        return out;
    }

    // The length is counted in units of four bytes, so up to 1024 bytes of the title are read. The
    // text stays UTF-8, and a window without the property has an empty name.
    std::string name_of(::Window w) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(d_, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
            data != nullptr) {
            out.assign(reinterpret_cast<char*>(data), n);
        }
        if (data) XFree(data);
        return out;
    }

    ::Window find_below(::Window w, const std::string& title) {
        // Looks at the window before its children and stops at the first match. `title` must not
        // be empty, since it would match the first window without a name.
        if (name_of(w) == title) return w;
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        // A window that vanished during the walk ends its own branch with 0, and the search goes
        // on with its siblings.
        if (XQueryTree(d_, w, &root, &parent, &children, &n) == 0) return 0;
        ::Window found = 0;
        for (unsigned i = 0; i < n && found == 0; ++i) found = find_below(children[i], title);
        if (children) XFree(children);
        return found;
    }

    Display* d_;
};

constexpr const char* MAIN_TITLE = "NUV Davo";
// The three escaped bytes are a long dash in UTF-8. Titles are compared byte by byte, so a hyphen
// here would not match.
constexpr const char* QUICK_TITLE = "NUV Davo \xE2\x80\x94 Quick Search";

// Checks of a quit: exit code 0, the service stopped, the page answered, no tray folder left.
void expect_clean_quit(PrivateDesktop& desktop, const char* how) {
    // Taken before the wait, which resets the id to -1; the tray folder check needs the old
    // number.
    const pid_t pid = desktop.app().pid();
    auto status = desktop.app().wait(90s);
    ASSERT_TRUE(status.has_value()) << how << ": nuv-davo did not quit\n" << desktop.app_errors();
    ASSERT_TRUE(WIFEXITED(*status)) << how;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << how;
    EXPECT_FALSE(desktop.service_running()) << how << ": the service still runs";
    EXPECT_EQ(desktop.app_errors().find("自行退出"), std::string::npos) << how << ": the page did not answer\n" << desktop.app_errors();
    EXPECT_TRUE(tray_folders_of(pid).empty()) << how << ": the tray's icon folder was left behind";
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself.
#define NEEDS_A_DESKTOP(desktop)                                                   \
    if (!desktop.ready()) GTEST_SKIP() << "no private X server or session bus here"

TEST(NuvDavoWindow, UnderAWindowManagerItHasATitleBarAndItsCloseButtonQuitsWithoutATray) {
    PrivateDesktop desktop({.window_manager = true, .tray_host = false});
    NEEDS_A_DESKTOP(desktop);
    desktop.start_app();
    X x(desktop.display());
    ::Window main = 0;
    ASSERT_TRUE(eventually([&] { return x.viewable(main = x.find(MAIN_TITLE)); })) << desktop.app_errors();
    std::optional<std::array<long, 4>> extents;
    // The frame size is polled separately, as it is a property of its own and may arrive later
    // than the visible window.
    ASSERT_TRUE(eventually([&] { return (extents = x.frame_extents(main)).has_value(); }));
    EXPECT_GT((*extents)[2], 10) << "no title bar above the window";
    // openbox's close button is the last one at the right end of its title bar.
    const auto [cx, cy, width, height] = x.geometry(main);
    (void)height;
    // The position is that of the window inside the frame, so the title bar lies above it. With
    // the window at (1, 20), 1000 wide, and extents of 1 at the right and 20 at the top, the click
    // goes to (990, 10): twelve pixels in from the frame's right edge, half way up the bar.
    x.click(cx + width + static_cast<int>((*extents)[1]) - 12, cy - static_cast<int>((*extents)[2]) / 2);
    expect_clean_quit(desktop, "the title bar's close button");
}

TEST(NuvDavoWindow, WithATrayHostClosingHidesTheWindowOnceWithANoticeAndASecondStartShowsIt) {
    PrivateDesktop desktop({.window_manager = true, .tray_host = true});
    NEEDS_A_DESKTOP(desktop);
    desktop.start_app();
    // The close request must wait for this. Without a tray the application is expected to quit on
    // closing, as the tests without a tray host check.
    ASSERT_TRUE(eventually([&] { return desktop.host_output().find("item ") != std::string::npos; }))
        << "the tray never registered:\n" << desktop.host_output() << desktop.app_errors();
    X x(desktop.display());
    ::Window main = 0;
    ASSERT_TRUE(eventually([&] { return x.viewable(main = x.find(MAIN_TITLE)); }));
    x.ask_to_close(main);
    ASSERT_TRUE(eventually([&] { return !x.viewable(main); })) << "the window did not go to the tray";
    EXPECT_TRUE(desktop.app().running());
    EXPECT_TRUE(desktop.service_running());
    ASSERT_TRUE(eventually([&] { return desktop.host_output().find("notify ") != std::string::npos; }));
    EXPECT_NE(desktop.host_output().find("notify NUV Davo|NUV Davo 仍在托盘中运行，可从托盘图标的菜单重新打开窗口。"), std::string::npos)
        << desktop.host_output();
    // A second start brings it back; closing again tells nothing more.
    Child second({NUV_DAVO_EXE}, desktop.environment());
    auto handed = second.wait(30s);
    ASSERT_TRUE(handed && WIFEXITED(*handed) && WEXITSTATUS(*handed) == 0);
    ASSERT_TRUE(eventually([&] { return x.viewable(x.find(MAIN_TITLE)); }));
    x.ask_to_close(x.find(MAIN_TITLE));
    ASSERT_TRUE(eventually([&] { return !x.viewable(x.find(MAIN_TITLE)); }));
    // Leaves time for a late second notice; checking at once could pass before it arrived.
    std::this_thread::sleep_for(1s);
    const std::string host = desktop.host_output();
    // The first and the last occurrence are at the same position only when there is exactly one,
    // since an earlier check has already found the notice.
    EXPECT_EQ(host.find("notify "), host.rfind("notify ")) << "the notice came twice:\n" << host;
    ::kill(desktop.app().pid(), SIGTERM);
    expect_clean_quit(desktop, "a session end with the window in the tray");
}

TEST(NuvDavoWindow, WithoutAWindowManagerACloseRequestQuitsToo) {
    PrivateDesktop desktop({.window_manager = false, .tray_host = false});
    NEEDS_A_DESKTOP(desktop);
    desktop.start_app();
    X x(desktop.display());
    ::Window main = 0;
    ASSERT_TRUE(eventually([&] { return x.viewable(main = x.find(MAIN_TITLE)); })) << desktop.app_errors();
    EXPECT_FALSE(x.frame_extents(main).has_value()) << "a frame without a window manager";
    x.ask_to_close(main);
    expect_clean_quit(desktop, "a close request without a window manager");
}

// A first start under the usual umask 022 keeps what the application stores for its user to that user: the
// data directory (the service's database and log, the instance lock, the CLI integration's records) and what
// the web view keeps in and beside it (the page storage that holds the search history, caches): every folder
// 0700, no file that anyone else may read or write.
TEST(NuvDavoWindow, AFirstStartKeepsWhatItStoresToItsUser) {
    PrivateDesktop desktop({.window_manager = false, .tray_host = false, .default_data_directory = true});
    NEEDS_A_DESKTOP(desktop);
    // The mask belongs to the whole process and is inherited by the child, so it is set just
    // around the start and put back afterwards. This makes the result independent of the mask the
    // tests were started with.
    const mode_t umask_before = ::umask(022);
    desktop.start_app();
    ::umask(umask_before);
    const fs::path data = desktop.data_directory();
    const fs::path cache = desktop.root() / "home/.cache/com.nuv.desktop";
    auto page_storage = [&] {
        // The folder may not exist in the first rounds; the error code turns that into "not yet"
        // instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data / "webview/localstorage", ec))
            if (entry.path().extension() == ".localstorage") return true;
        return false;
    };
    // These files can appear after the service is up. Quitting before they are written would leave
    // less to examine.
    ASSERT_TRUE(eventually([&] { return page_storage() && fs::exists(data / "cli-terminal-path.json"); }))
        << desktop.app_errors();
    X x(desktop.display());
    ::Window main = 0;
    ASSERT_TRUE(eventually([&] { return x.viewable(main = x.find(MAIN_TITLE)); })) << desktop.app_errors();
    x.ask_to_close(main);
    // The permissions are read after the quit, when the application no longer creates or removes
    // files under the iterator.
    expect_clean_quit(desktop, "a first start");

    std::vector<std::string> open_to_others;
    std::size_t files = 0;
    for (const fs::path& top : {data, cache}) {
        ASSERT_TRUE(fs::is_directory(top)) << top;
        // The iterator lists only what is inside, so the top folder is added by hand to have its
        // own mode checked.
        std::vector<fs::path> entries{top};
        for (const auto& entry : fs::recursive_directory_iterator(top)) entries.push_back(entry.path());
        for (const fs::path& path : entries) {
            struct stat st {};
            // lstat describes the entry itself, so a symbolic link is not judged by the file it
            // points to.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            const unsigned mode = st.st_mode & 07777;
            files += S_ISREG(st.st_mode) ? 1 : 0;
            // Folders must be exactly 0700, so 0755 is reported, and so is an extra set-group bit.
            // For other entries only the bits for group and others matter: 0600 passes, while 0644
            // & 077 leaves 044 and is reported.
            if (S_ISDIR(st.st_mode) ? mode != 0700 : (mode & 077) != 0)
                open_to_others.push_back(fmt::format("{:o} {}", mode, fs::relative(path, desktop.root()).string()));
        }
    }
    EXPECT_TRUE(open_to_others.empty()) << fmt::format("{}", fmt::join(open_to_others, "\n"));
    // What the start wrote is there to be judged: the service's files, the CLI's records, the page storage.
    for (const char* name : {"nuv.sqlite", "cli-instance.lock", "cli-initialized", "cli-install-path.json", "cli-terminal-path.json"})
        EXPECT_TRUE(fs::exists(data / name)) << name;
    // Keeps the permission check from passing merely because the folders held next to nothing.
    EXPECT_GE(files, 10u);
}

TEST(NuvDavoWindow, TheGlobalShortcutTogglesTheQuickSearchWindow) {
    PrivateDesktop desktop({.window_manager = true, .tray_host = true});
    NEEDS_A_DESKTOP(desktop);
    desktop.start_app();
    X x(desktop.display());
    ASSERT_TRUE(eventually([&] { return x.viewable(x.find(MAIN_TITLE)); }));
    // Also true when the window does not exist yet, so it may be created early and hidden or only
    // on first use.
    EXPECT_FALSE(x.viewable(x.find(QUICK_TITLE)));
    // The second round shows that the shortcut still works after the window has been hidden once.
    for (int round = 0; round < 2; ++round) {
        x.press({XK_Control_L, XK_Shift_L, XK_space});
        ASSERT_TRUE(eventually([&] { return x.viewable(x.find(QUICK_TITLE)); }, 20s)) << "round " << round << ": not shown";
        std::this_thread::sleep_for(700ms);  // shown and focused
        x.press({XK_Control_L, XK_Shift_L, XK_space});
        ASSERT_TRUE(eventually([&] { return !x.viewable(x.find(QUICK_TITLE)); }, 20s)) << "round " << round << ": not hidden";
        std::this_thread::sleep_for(300ms);
    }
    ::kill(desktop.app().pid(), SIGTERM);
    expect_clean_quit(desktop, "a session end");
}

}  // namespace
