// Watching the indexed folders with inotify (see watcher.hpp).
#include "standin/watcher.hpp"

#include "standin/log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuv::standin {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The last two are not events but limits on the watch: IN_ONLYDIR refuses a path that is no
// folder, and IN_DONT_FOLLOW refuses to go through a link.
constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// One indexed folder: its inotify instance and the folder each of its watches stands for.
struct Watched {
    fs::path root;
    int fd = -1;
    // Keyed by watch descriptor: an event carries only that number and a bare name, so full paths
    // are rebuilt from here.
    std::map<int, fs::path> folders;
    FolderChanges pending;
    // Times of the first and latest change in the pending batch, meaningful only while has_pending
    // is set.
    Clock::time_point first{}, last{};
    bool has_pending = false;
    // Closing the inotify instance releases all its watches at once, so dropping a root needs no
    // walk.
    ~Watched() {
        if (fd >= 0) ::close(fd);
    }
};

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

}  // namespace

// One thread owns the roots and does all the inotify work. Callers only queue commands under the
// mutex and poke the eventfd. The thread sleeps in poll, gathers events into each root's pending
// batch, and hands the batch to the report once the root has settled.
struct FolderWatcher::Impl {
    Report report;
    // A batch goes out after `quiet` without a new change, or `longest` after its first change, so
    // steady writing cannot hold it back forever.
    std::chrono::milliseconds quiet, longest;
    std::mutex mutex;  // guards the commands and the excluded names
    struct Command {
        bool add;
        fs::path root;
    };
    std::deque<Command> commands;
    std::set<std::string> excluded;
    bool stopping = false;
    int wake = -1;
    std::map<fs::path, std::unique_ptr<Watched>> roots;  // the thread's own
    bool said_full = false;                              // the watch limit was met (logged once)
    std::thread thread;

    // Wakes the thread from poll. The eventfd adds up its writes, so several pokes before a read
    // make one wake-up and lose no command.
    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }

    // Takes the mutex, which is not recursive, so it must not be called with the lock held.
    bool skipped(std::string_view name) {
        if (hidden(name)) return true;
        std::lock_guard lock(mutex);
        return excluded.count(std::string(name)) > 0;
    }

    // Watches the folder and every folder below it (not through links, not hidden or excluded ones).
    void add_tree(Watched& w, const fs::path& top) {
        std::vector<fs::path> stack{top};
        while (!stack.empty()) {
            fs::path dir = std::move(stack.back());
            stack.pop_back();
            // Watched before it is listed: a subfolder made in between shows up in the listing, as
            // an event, or both. Both does no harm, since inotify returns the same descriptor for
            // a folder already watched.
            const int wd = ::inotify_add_watch(w.fd, dir.c_str(), FOLDER_EVENTS);
            if (wd < 0) {
                if (errno == ENOSPC && !said_full) {
                    said_full = true;
                    log_line(fmt::format("the folders under {} are not all watched: the system's limit of watches "
                                         "(fs.inotify.max_user_watches) is reached", w.root.string()));
                }
                continue;
            }
            w.folders[wd] = dir;
            DIR* d = ::opendir(dir.c_str());
            if (!d) continue;
            while (dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (name == "." || name == ".." || skipped(name)) continue;
                unsigned char type = e->d_type;
                // Some file systems leave the type out; lstat then finds it without following
                // links.
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::lstat((dir / e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
                }
                if (type == DT_DIR) stack.push_back(dir / e->d_name);
            }
            ::closedir(d);
        }
    }

    // Stops the watches of a folder that went away and of those below it.
    void drop_tree(Watched& w, const fs::path& top) {
        for (auto it = w.folders.begin(); it != w.folders.end();) {
            const auto& p = it->second;
            // The character after the prefix must be a slash: for /a/b, the path /a/b/c is below
            // it but /a/bc is not.
            const bool under = p == top || (p.native().size() > top.native().size() && p.native().starts_with(top.native()) &&
                                            p.native()[top.native().size()] == '/');
            if (under) {
                ::inotify_rm_watch(w.fd, it->first);
                // With the entry gone, events still queued for this descriptor are passed over in
                // read_events.
                it = w.folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    void start(const fs::path& root) {
        if (roots.count(root)) return;
        auto w = std::make_unique<Watched>();
        w->root = root;
        w->pending.root = root;
        // Non-blocking, because read_events reads until nothing is left and would otherwise hang
        // there.
        w->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w->fd < 0) {
            log_line(fmt::format("{} is not watched: {}", root.string(), std::strerror(errno)));
            return;
        }
        add_tree(*w, root);
        roots.emplace(root, std::move(w));
    }

    void note(Watched& w) {
        const auto now = Clock::now();
        if (!w.has_pending) w.first = now;
        w.last = now;
        w.has_pending = true;
    }

    void read_events(Watched& w) {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                // Records vary in length, the name following the header; stepping on first keeps
                // every `continue` below correct.
                at += sizeof(inotify_event) + e->len;
                // Tested before the lookup, as an overflow event belongs to no watch (its
                // descriptor is -1).
                if (e->mask & IN_Q_OVERFLOW) {
                    // Events were lost: the folder again, and its watches made whole.
                    w.pending.everything = true;
                    add_tree(w, w.root);
                    note(w);
                    continue;
                }
                auto where = w.folders.find(e->wd);
                if (where == w.folders.end()) continue;
                // The kernel has already ended this watch, so only the map entry is left to
                // remove.
                if (e->mask & IN_IGNORED) {
                    w.folders.erase(where);
                    continue;
                }
                const fs::path dir = where->second;
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    // A subfolder's end is reported through its parent's watch, by name; the root
                    // has no watched parent.
                    if (dir == w.root) {
                        w.pending.everything = true;
                        note(w);
                    }
                    continue;
                }
                if (e->len == 0) continue;
                const std::string_view name(e->name);
                if (hidden(name)) continue;
                const fs::path path = dir / std::string(name);
                if (e->mask & IN_ISDIR) {
                    if (skipped(name)) continue;
                    // Files may land in a new folder before its watch exists and give no event,
                    // hence the whole folder is noted below.
                    if (e->mask & (IN_CREATE | IN_MOVED_TO)) add_tree(w, path);
                    else if (e->mask & (IN_MOVED_FROM | IN_DELETE)) drop_tree(w, path);
                    if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) {
                        w.pending.folders.insert(path);
                        note(w);
                    }
                    continue;
                }
                // Deleted and moved-away files come here too, so the path may no longer exist when
                // reported.
                w.pending.files.insert(path);
                note(w);
            }
        }
    }

    void run() {
        while (true) {
            std::deque<Command> todo;
            {
                std::lock_guard lock(mutex);
                // Stopping comes before any queued command, and batches still pending are not
                // reported.
                if (stopping) return;
                todo.swap(commands);
            }
            // Outside the lock: a walk of the new folder asks for the excluded names.
            for (auto& c : todo) {
                if (c.add) start(c.root);
                else roots.erase(c.root);
            }
            // Slot 0 is the eventfd and slot i belongs to order[i - 1]. The pointers hold for the
            // whole turn, since roots changes only in the command loop above.
            std::vector<pollfd> fds{{wake, POLLIN, 0}};
            std::vector<Watched*> order;
            int timeout = -1;
            const auto now = Clock::now();
            for (auto& [root, w] : roots) {
                fds.push_back({w->fd, POLLIN, 0});
                order.push_back(w.get());
                if (w->has_pending) {
                    // With quiet 500 ms and longest 5000 ms, changes at 0 and 4800 ms are due at
                    // min(5300, 5000) = 5000 ms.
                    const auto due = std::min(w->last + quiet, w->first + longest);
                    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
                    const int ms = static_cast<int>(std::max<std::int64_t>(0, wait));
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                }
            }
            ::poll(fds.data(), fds.size(), timeout);
            if (fds[0].revents & POLLIN) {
                // Reading resets the counter; otherwise poll would return at once every time.
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) read_events(*order[i - 1]);
            // Read afresh, because read_events may just have moved `last` forward.
            const auto after = Clock::now();
            for (Watched* w : order) {
                if (!w->has_pending || (after < w->last + quiet && after < w->first + longest)) continue;
                FolderChanges changes = std::move(w->pending);
                w->pending = FolderChanges{w->root, {}, {}, false};
                w->has_pending = false;
                // Runs on the watcher's thread without the mutex, so the callback may call watch
                // or forget; while it runs, no events are read.
                report(std::move(changes));
            }
        }
    }
};

FolderWatcher::FolderWatcher(Report report, std::set<std::string> excluded, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds longest)
    : impl_(std::make_unique<Impl>()) {
    impl_->report = std::move(report);
    impl_->excluded = std::move(excluded);
    impl_->quiet = quiet;
    impl_->longest = longest;
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since the thread reads the fields above, some without a lock.
    impl_->thread = std::thread([this] { impl_->run(); });
}

// The thread must be joined before the roots and the eventfd go, as it uses both. For the same
// reason this must not run inside the report callback.
FolderWatcher::~FolderWatcher() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->poke();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->roots.clear();
    ::close(impl_->wake);
}

// Returns before the folder is watched; the thread carries out commands in the order queued.
void FolderWatcher::watch(const fs::path& root) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->commands.push_back({true, root});
    }
    impl_->poke();
}

// Changes still pending for the root are dropped with it, though a report already under way may
// arrive after this returns.
void FolderWatcher::forget(const fs::path& root) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->commands.push_back({false, root});
    }
    impl_->poke();
}

// Counts from the next name tested; watches already set stay as they are.
void FolderWatcher::set_excluded(std::set<std::string> names) {
    std::lock_guard lock(impl_->mutex);
    impl_->excluded = std::move(names);
}

}  // namespace nuv::standin
