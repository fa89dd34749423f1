// The current directory's text, read with getcwd only when it may have
// changed.
//
// The prompt shows the directory as it is now: renamed, or with a folder
// above it renamed or moved, it shows the new name; removed or replaced,
// korvat ends. Reading it for every prompt costs a system call a line.
// Instead, in the prompt mode, a directory notice (dnotify: fcntl F_NOTIFY
// on a descriptor of the folder) on each folder above the directory tells
// when the text may have changed: the kernel signals korvat (SIGIO) when an
// entry of a watched folder goes or comes, the handler only notes it, and
// the next read of the text looks. Until then the text read last stands.
//
// What the notices must see, and the events that show it:
//  - the directory or a folder above it renamed, moved to another folder
//    or removed: its entry leaves the folder that holds it (DN_DELETE,
//    which a rename within that folder makes too, and DN_RENAME), so every
//    folder from the directory's parent up to the root is watched;
//  - the directory replaced by a folder renamed onto its name from
//    elsewhere: an entry comes into its parent (DN_CREATE, on the parent
//    only: a folder above holds the directory, so it is not empty and
//    cannot be replaced).
// The directory itself is not watched: nothing that happens inside it
// changes its text.
//
// A notice lasts for one event (no DN_MULTISHOT), so a busy folder above
// (a /tmp) signals korvat at most once between two prompts, however much
// goes on in it. An event tells that something changed in a folder, not
// what: the next read arms every notice again, then checks that each
// folder still holds the one below it (the device and inode of its ".."),
// then reads the text. Checks that hold keep the watch (another entry
// came or went, or the directory was renamed where it is); one that fails
// (a folder moved elsewhere) drops it, and it is built again as after a cd.
// Arming before checking, and checking before reading, means that a change
// comes either before the check and the read (and shows in them) or after
// a notice is armed (and is an event); the same order builds the watch.
//
// What a watch costs (measured on a virtual machine, where a system call
// costs about 0.15 us and a getcwd 0.3 to 0.45 us): to build, about 5 us
// and 4 us a folder (its open, notice, fstat and check); to close, about
// 2 us a folder and 13 us once, for the first notice that goes, which
// wakes the kernel's reaper of notices on another processor: about 35 us
// for three folders, the worth of 80 getcwd calls, half of it at korvat's
// end. After an event, about 2 to 4 us a folder. The notices belong to
// one group of the kernel's that lives as long as the system, so korvat's
// end waits for nothing more (an inotify instance of korvat's own,
// destroyed at its end, made every end that had watched anything wait
// 0.1 to 0.15 ms for the kernel's read-side lock to let go of it).
//
// When the watch is used:
//  - only in the prompt mode (zu_pwd_watch_start); a script reads the
//    directory only for its pwd and cd, with getcwd each time;
//  - only when the notices' signal can come: korvat started with it
//    blocked (its programs are started so too) would never hear of a
//    change, and reads with getcwd every time;
//  - the first watch once sixteen prompts have shown the same directory:
//    a start, a -c text and the one-line scripts never pay for a watch,
//    and from about a hundred lines on one pays back what it cost;
//  - after a cd, or a folder moved elsewhere, the text is read with
//    getcwd a few times before the watch is built again, as many times as
//    the getcwd calls that building it costs (build_cost), so that a
//    script that keeps changing the directory costs at most twice what
//    getcwd alone would, and one that stays gains;
//  - only where every folder of the path is on a local file system
//    (zu_pwd_watch_local): a network or FUSE file system does not report
//    what other hosts or its server change;
//  - only with room among the descriptors: a descriptor a folder, close-on-
//    exec and above 2, and none while the limit on descriptors is low
//    (k_least_limit) or the folders would take more than an eighth of it,
//    so that the watch takes no room a line of commands may need;
//  - anything about the watch that fails (a folder that cannot be opened,
//    a notice refused, a path too deep, a folder met twice, a check that
//    fails other than by a move) falls back to getcwd for every read until
//    the next cd.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

namespace {

// The first buffer tried for the directory text, terminator included; a
// longer text is read again into a buffer twice as large, and so on.
constexpr size_t PWD_BUFFER_SIZE = 4096;
// Folders watched at most; a deeper directory is read with getcwd every
// time.
constexpr size_t k_max_levels = 128;
// The least limit on descriptors under which the watch takes any, and the
// share of the limit it may take.
constexpr rlim_t k_least_limit = 256;
constexpr rlim_t k_limit_share = 8;
// Reads of the same directory before the first watch is built.
constexpr size_t k_first_watch = 16;
// What building a watch again costs, in getcwd calls: for each folder
// watched (its open, notice, fstat and check, and its close), and once (the
// limit, the file system's type, and the first close, which wakes the
// kernel's reaper of notices).
constexpr size_t k_folder_cost = 16;
constexpr size_t k_build_cost = 45;

// the directory's parent: its entry going, or one coming onto its name
constexpr int k_parent_mask = DN_DELETE | DN_RENAME | DN_CREATE;
// each folder above: the entry of the folder below going
constexpr int k_above_mask = DN_DELETE | DN_RENAME;

enum class e_watch {
    counting,  // moved (start, cd, a folder moved): getcwd until the watch pays
    watching,  // the text read last stands until an event says otherwise
    unwatched, // given up: getcwd for every read until the next cd
};

// One folder watched: its descriptor, and what it is.
struct s_watched {
    int fd;
    dev_t dev;
    ino_t ino;
};
using t_watched = s_watched;

// The one record of the watch.
struct s_pwd_watch {
    bool enabled = false; // the prompt mode, its signal not blocked
    e_watch state = e_watch::counting;
    size_t plain_reads = 0; // getcwd calls since the last move
    bool built = false;     // a watch was built before
    std::string dir;        // the text read last
    // the directory's parent first, then each folder above it, the root
    // last; none for the root itself (held in place: the watch allocates
    // nothing, so it cannot fail for memory)
    size_t levels = 0;
    std::array<t_watched, k_max_levels> folders;
};
using t_pwd_watch = s_pwd_watch;

t_pwd_watch g_watch;
// set by the handler when a folder had an event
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

// fstat of `fd`. (The C library's fstat passes the system an empty path of
// its own, whose page of the library the system then faults in for korvat:
// 64 KiB more resident.)
bool ids_of(int fd, struct stat &st) {
    char empty = '\0';

    return fstatat(fd, &empty, &st, AT_EMPTY_PATH) == 0;
}

bool same(const struct stat &st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// Closes the descriptors of the folders watched.
void let_go(t_pwd_watch &w) {
    for (size_t level = 0; level < w.levels; level++)
        close(w.folders[level].fd);
    w.levels = 0;
}

// Back to getcwd after a move, until the watch pays.
void moved(t_pwd_watch &w) {
    let_go(w);
    w.state = e_watch::counting;
    w.plain_reads = 0;
}

// Gives the watch up until the next cd.
void give_up(t_pwd_watch &w) {
    let_go(w);
    w.state = e_watch::unwatched;
}

// The folders that the text `dir` names above the directory: its parent
// and each folder above, the root included; none for the root itself.
size_t names_of(const std::string &dir) {
    const size_t slashes = static_cast<size_t>(std::count(dir.begin(), dir.end(), '/'));

    return dir.size() <= 1 ? 0 : slashes;
}

// The getcwd calls after a move before the watch is built: the first
// watch comes early; a later one once the reads since have cost what
// building it for the text read last does.
size_t build_cost(const t_pwd_watch &w) {
    return w.built ? k_build_cost + k_folder_cost * names_of(w.dir) : k_first_watch;
}

int mask_of(size_t level) {
    return level == 0 ? k_parent_mask : k_above_mask;
}

// The folders the watch may take, from the limit on descriptors; 0 when
// it is too low for any.
size_t most_folders() {
    struct rlimit limit;

    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return k_max_levels;
    if (limit.rlim_cur < k_least_limit)
        return 0;
    return std::min(k_max_levels, static_cast<size_t>(limit.rlim_cur / k_limit_share));
}

enum class e_build {
    done,   // watched, or nothing to watch (the root)
    moved,  // a folder moved while it was watched: built again later
    failed, // anything else: given up
};

// Whether the current directory is the root `root`.
bool at_root(const struct stat &root) {
    struct stat st;

    return stat(".", &st) == 0 && same(st, root.st_dev, root.st_ino);
}

// Watches each folder above the current directory, from its parent up to
// the root, before its text is read (see the head of this file): each
// folder is opened as the ".." of the one below, its notice armed, and
// then the one below is checked to be in it still. The folders watched so
// far are the record's, for the caller to let go of on failure.
e_build build(t_pwd_watch &w) {
    let_go(w);
    struct stat root;
    if (stat("/", &root) != 0)
        return e_build::failed;
    // the root cannot be renamed, removed or replaced
    if (names_of(w.dir) == 0 && at_root(root))
        return e_build::done;
    const size_t most = most_folders();
    g_events.store(0);
    int below = AT_FDCWD;
    for (size_t level = 0;; level++) {
        if (level == most)
            return e_build::failed;
        const int fd = openat(below, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd == -1)
            return e_build::failed;
        if (fd <= 2) {
            close(fd);
            return e_build::failed;
        }
        w.folders[level] = {fd, 0, 0};
        w.levels++;
        struct stat st;
        struct stat up;
        if (fcntl(fd, F_NOTIFY, mask_of(level)) == -1 || !ids_of(fd, st) ||
            fstatat(below, "..", &up, 0) == -1)
            return e_build::failed;
        if (!same(up, st.st_dev, st.st_ino))
            return e_build::moved;
        for (size_t i = 0; i < level; i++)
            if (same(st, w.folders[i].dev, w.folders[i].ino))
                return e_build::failed; // a mount of a folder inside itself
        struct statfs fs;
        if ((level == 0 || st.st_dev != w.folders[level - 1].dev) &&
            (fstatfs(fd, &fs) == -1 || !zu_pwd_watch_local(fs.f_type)))
            return e_build::failed;
        w.folders[level].dev = st.st_dev;
        w.folders[level].ino = st.st_ino;
        if (same(st, root.st_dev, root.st_ino))
            return e_build::done;
        below = fd;
    }
}

// After an event: every notice armed again, then each folder checked to
// hold the one below it still (see the head of this file).
e_build check(const t_pwd_watch &w) {
    int below = AT_FDCWD;

    for (size_t level = 0; level < w.levels; level++) {
        const t_watched &folder = w.folders[level];
        struct stat up;
        if (fcntl(folder.fd, F_NOTIFY, mask_of(level)) == -1)
            return e_build::failed;
        if (fstatat(below, "..", &up, 0) == -1 || !same(up, folder.dev, folder.ino))
            return e_build::moved;
        below = folder.fd;
    }
    return e_build::done;
}

// What a build or a check found, for the next reads.
void settle(t_pwd_watch &w, e_build found) {
    if (found == e_build::done)
        w.state = e_watch::watching;
    else if (found == e_build::moved)
        moved(w);
    else
        give_up(w);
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
    sigset_t mask;

    g_watch.enabled = sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGIO) == 0;
    moved(g_watch);
}

void zu_pwd_watch_signal(int sig) {
    (void)sig;
    g_events.store(1);
}

void zu_pwd_watch_end() {
    let_go(g_watch);
}

void zu_pwd_moved() {
    moved(g_watch);
}

const std::string *zu_pwd_text(int fd) {
    t_pwd_watch &w = g_watch;

    if (w.enabled && w.state == e_watch::watching) {
        if (g_events.load() == 0)
            return &w.dir;
        g_events.store(0);
        settle(w, check(w));
    } else if (w.enabled && w.state == e_watch::counting) {
        if (w.plain_reads < build_cost(w))
            w.plain_reads++;
        else {
            w.built = true;
            settle(w, build(w));
        }
    }
    if (read_dir(w.dir))
        return &w.dir;
    zu_putendl_fd("Error getcwd", fd);
    if (w.state == e_watch::watching)
        moved(w);
    return nullptr;
}
