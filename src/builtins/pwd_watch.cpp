// The current directory's text, read with getcwd only when it may have
// changed.
//
// The prompt shows the directory as it is now: renamed, or with a folder
// above it renamed, it shows the new name; removed, korvat ends. Reading it
// for every prompt costs a system call a line. Instead, in the prompt mode,
// an inotify watch on the directory and on each folder above it tells when
// the text may have changed: the instance signals (O_ASYNC, SIGIO) when an
// event is queued, its handler only notes it, and the next read of the text
// looks at the events. Until then the text read last stands.
//
// What a watch must see, and the events that show it:
//  - the directory or a folder above it renamed or moved: IN_MOVE_SELF on
//    that folder;
//  - the directory removed, or replaced by a rename onto its name: the
//    removal of an entry of the folder above it (IN_DELETE, IN_MOVED_TO)
//    with the directory's name. (Its own IN_DELETE_SELF waits until korvat
//    lets go of it, which it never does.)
//  - anything the watch cannot vouch for any more: IN_DELETE_SELF,
//    IN_UNMOUNT, IN_IGNORED of a watched folder, IN_Q_OVERFLOW.
// The folders are reached through ".", "..", "../..": the directory's own
// parents, whatever their names are now, up to the folder below the root
// (the root itself cannot be renamed or removed; it is watched only as the
// folder that holds the directory).
//
// What a watch costs (measured on a virtual machine, where a system call
// costs about 0.15 us and a getcwd about 0.3 to 0.45 us): the instance and
// its signal about 10 us, each folder about 4.5 us (its watch and a statfs);
// the removal of a watch about 12 us (each wakes the kernel's reaper of
// watches on another processor); and the end of an instance that has
// watched anything waits for the watches' destruction, one grace period of
// the kernel's (SRCU) read-side lock: about 0.1 ms when they were removed
// first, up to about 15 ms when they are still in place, hence the
// removals at the end (zu_pwd_watch_end). About 0.15 ms in all for a
// folder two levels down: the worth of 300 to 500 getcwd calls.
//
// When the watch is used:
//  - only in the prompt mode (zu_pwd_watch_start); a script reads the
//    directory only for its pwd and cd, with getcwd each time;
//  - the first watch once sixteen prompts have shown the same directory: a
//    start, a -c text and the one-line scripts never pay for a watch, and
//    a script of a few hundred lines, for which a getcwd per prompt costs
//    as much as a watch (about 0.15 ms), pays no more than that; a longer
//    one gains (a getcwd costs more than the rest of an echo line);
//  - after cd, or an event that may have changed the text, the text is
//    read with getcwd a few times before the watch is built again, as many
//    times as the getcwd calls that building it costs (build_cost), so
//    that a script that keeps changing the directory costs at most twice
//    what getcwd alone would, and one that stays gains;
//  - only where every folder of the path is on a local file system
//    (zu_pwd_watch_local): a network or FUSE file system does not report
//    what other hosts or its server change;
//  - anything about the watch that fails (no instance, a watch refused, a
//    path too deep, a folder met twice, a failed read of events) falls
//    back to getcwd for every read until the next cd.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {

// The first buffer tried for the directory text, terminator included; a
// longer text is read again into a buffer twice as large, and so on.
constexpr size_t PWD_BUFFER_SIZE = 4096;
// Folders watched at most, the directory included; a deeper one is read
// with getcwd every time.
constexpr size_t k_max_levels = 128;
// Reads of the same directory before the first watch is built.
constexpr size_t k_first_watch = 16;
// What building a watch costs, in getcwd calls: for each folder watched
// (its watch and its statfs), and for each watch in place removed.
constexpr size_t k_folder_cost = 12;
constexpr size_t k_removal_cost = 30;

constexpr uint32_t k_self = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// the directory itself and the folders above its parent
constexpr uint32_t k_dir_mask = k_self;
// the folder that holds the directory: also its entries going away
constexpr uint32_t k_parent_mask = k_self | IN_DELETE | IN_MOVED_TO;

enum class e_watch {
    counting,  // moved (start, cd, an event): getcwd until the watch pays
    watching,  // the text read last stands until an event says otherwise
    unwatched, // given up: getcwd for every read until the next cd
};

// The one record of the watch.
struct s_pwd_watch {
    bool enabled = false; // the prompt mode
    e_watch state = e_watch::counting;
    size_t plain_reads = 0; // getcwd calls since the last move
    int fd = -1;            // the inotify instance, made at the first watch
    // the directory's watch first, then one for each folder above it
    std::vector<int> wds;
    std::string dir; // the text read last
};
using t_pwd_watch = s_pwd_watch;

t_pwd_watch g_watch;
// set by the handler when the instance has events
std::atomic<int> g_events{0};

// getcwd into `dir`, of any length; false when it fails.
bool read_dir(std::string &dir) {
    char buffer[PWD_BUFFER_SIZE];

    if (getcwd(buffer, sizeof(buffer))) {
        dir.assign(buffer);
        return true;
    }
    std::string longer(PWD_BUFFER_SIZE, '\0');
    while (errno == ERANGE) {
        longer.resize(longer.size() * 2);
        if (getcwd(longer.data(), longer.size())) {
            longer.resize(zu_strlen(longer.c_str()));
            dir = std::move(longer);
            return true;
        }
    }
    return false;
}

// The last name of the directory text ("" for the root).
std::string_view last_name(const std::string &dir) {
    const size_t slash = dir.rfind('/');

    return slash == std::string::npos ? std::string_view(dir)
                                      : std::string_view(dir).substr(slash + 1);
}

// Whether an event read from the instance may have changed the text: any
// event of a watched folder but the coming and going of other entries of
// the directory's parent.
bool changes_text(const t_pwd_watch &w, const inotify_event &event) {
    if (event.mask & IN_Q_OVERFLOW)
        return true;
    if (std::find(w.wds.begin(), w.wds.end(), event.wd) == w.wds.end())
        return false; // a watch given up (its IN_IGNORED) or not yet known
    if (w.wds.size() > 1 && event.wd == w.wds[1] && (event.mask & (IN_DELETE | IN_MOVED_TO)))
        return event.len > 0 && std::string_view(event.name) == last_name(w.dir);
    return true;
}

enum class e_drain { quiet, changed, failed };

// Reads every event queued. With `judge`, tells whether one of them may
// have changed the text; without, drops them.
e_drain drain(const t_pwd_watch &w, bool judge) {
    alignas(inotify_event) char buf[4096];
    bool changed = false;

    for (;;) {
        const ssize_t got = read(w.fd, buf, sizeof(buf));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return changed ? e_drain::changed : e_drain::quiet;
        if (got <= 0)
            return e_drain::failed;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
            changed = changed || (judge && changes_text(w, *event));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// Removes the watches that are not in `kept`.
void remove_watches(t_pwd_watch &w, const std::vector<int> &kept) {
    for (int wd : w.wds)
        if (std::find(kept.begin(), kept.end(), wd) == kept.end())
            inotify_rm_watch(w.fd, wd);
}

// Gives the watch up until the next cd.
void give_up(t_pwd_watch &w) {
    if (w.fd != -1)
        remove_watches(w, {});
    w.wds.clear();
    w.state = e_watch::unwatched;
}

// The instance, made once: non-blocking, close-on-exec, above 2, and
// signalling korvat when it has events. false when it cannot be made.
bool make_instance(t_pwd_watch &w) {
    if (w.fd != -1)
        return true;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd == -1)
        return false;
    if (fd <= 2 || fcntl(fd, F_SETOWN, getpid()) == -1 ||
        fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) == -1) {
        close(fd);
        return false;
    }
    w.fd = fd;
    return true;
}

// The mask of the watch of the folder `level` steps above the directory.
uint32_t mask_of(size_t level) {
    return level == 1 ? k_parent_mask : k_dir_mask;
}

// The folders that a watch of the directory `dir` holds: the directory and
// each folder above it but the root, and the root too when it holds the
// directory; none for the root itself.
size_t levels_of(const std::string &dir) {
    const size_t names =
        static_cast<size_t>(std::count(dir.begin(), dir.end(), '/')) - (dir.size() == 1 ? 1 : 0);

    return names == 1 ? 2 : names;
}

// What building a watch of the directory `dir` costs, in getcwd calls: its
// folders, and the removal of the watches now in place.
size_t build_cost(const t_pwd_watch &w) {
    return k_folder_cost * levels_of(w.dir) + k_removal_cost * w.wds.size();
}

// Watches the directory and the folders above it (as many as the text read
// last names, levels_of), from the directory up, before its text is read: a
// change after a folder's watch is in place is an event, and one before it
// is seen by the read that follows, which must name no more folders than
// are watched (watch_covers). Events queued before are dropped. false when
// anything fails (the watches made so far are then the record's, for
// give_up to remove).
bool build(t_pwd_watch &w) {
    const bool rebuilt = w.fd != -1;
    if (!make_instance(w))
        return false;
    g_events.store(0);
    if (rebuilt && drain(w, false) == e_drain::failed)
        return false;
    std::vector<int> wds;
    auto fail = [&w, &wds]() {
        for (int wd : wds)
            if (std::find(w.wds.begin(), w.wds.end(), wd) == w.wds.end())
                w.wds.push_back(wd);
        return false;
    };
    const size_t levels = levels_of(w.dir);
    if (levels > k_max_levels)
        return false;
    std::string path = ".";
    for (size_t level = 0; level < levels; level++) {
        const int wd = inotify_add_watch(w.fd, path.c_str(), mask_of(level));
        if (wd == -1)
            return fail();
        if (level > 0 && wd == wds.back()) {
            // the root came sooner than the text said (the directory moved
            // up since): its own mask back; the read that follows decides
            path.resize(level == 1 ? 1 : path.size() - 3);
            if (mask_of(level) != mask_of(level - 1) &&
                inotify_add_watch(w.fd, path.c_str(), mask_of(level - 1)) != wd)
                return fail();
            break;
        }
        wds.push_back(wd);
        struct statfs fs;
        if (std::find(wds.begin(), wds.end() - 1, wd) != wds.end() - 1)
            return fail(); // a folder met twice: a mount of a folder inside itself
        if (statfs(path.c_str(), &fs) == -1 || !zu_pwd_watch_local(fs.f_type))
            return fail();
        if (level == 0)
            path = "..";
        else
            path += "/..";
    }
    remove_watches(w, wds);
    w.wds = std::move(wds);
    return true;
}

// Whether the watches in place hold every folder that the text read right
// after the build names: the directory may have moved deeper while they
// were made. (Moved up, the watches reach the root.)
bool watch_covers(const t_pwd_watch &w) {
    return levels_of(w.dir) <= w.wds.size();
}

// Back to getcwd after a move, until the watch pays.
void moved(t_pwd_watch &w) {
    w.state = e_watch::counting;
    w.plain_reads = 0;
}

} // namespace

bool zu_pwd_watch_local(long type) {
    // file systems that report every change made to them
    static constexpr uint32_t k_local[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // xfs
        0x9123683E, // btrfs
        0x01021994, // tmpfs
        0x858458F6, // ramfs
        0xF2F52010, // f2fs
        0xCA451A4E, // bcachefs
        0x2FC12FC1, // zfs
        0x794C7630, // overlayfs
        0x4D44,     // vfat, msdos
        0x2011BAB0, // exfat
        0x9660,     // iso9660
        0x73717368, // squashfs
        0xE0F5E1E2, // erofs
    };
    const uint32_t magic = static_cast<uint32_t>(type);

    return std::find(std::begin(k_local), std::end(k_local), magic) != std::end(k_local);
}

void zu_pwd_watch_start() {
    g_watch.enabled = true;
    moved(g_watch);
}

void zu_pwd_watch_signal(int sig) {
    (void)sig;
    g_events.store(1);
}

void zu_pwd_watch_end() {
    if (g_watch.fd == -1)
        return;
    // the removals need not signal their events
    fcntl(g_watch.fd, F_SETFL, O_NONBLOCK);
    give_up(g_watch);
}

void zu_pwd_moved() {
    moved(g_watch);
}

const std::string *zu_pwd_text(int fd) {
    t_pwd_watch &w = g_watch;
    bool built = false;

    if (w.enabled && w.state == e_watch::watching) {
        if (g_events.load() == 0)
            return &w.dir;
        g_events.store(0);
        const e_drain drained = drain(w, true);
        if (drained == e_drain::quiet)
            return &w.dir;
        if (drained == e_drain::changed)
            moved(w);
        else
            give_up(w);
    } else if (w.enabled && w.state == e_watch::counting) {
        if (w.plain_reads < (w.fd == -1 ? k_first_watch : build_cost(w)))
            w.plain_reads++;
        else if (build(w)) {
            w.state = e_watch::watching;
            built = true;
        } else
            give_up(w);
    }
    if (read_dir(w.dir)) {
        // moved deeper while the watches were made: read again until the
        // next build
        if (built && !watch_covers(w))
            moved(w);
        return &w.dir;
    }
    zu_putendl_fd("Error getcwd", fd);
    if (w.state == e_watch::watching)
        moved(w);
    return nullptr;
}
