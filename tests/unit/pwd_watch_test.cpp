// The directory's text and its watch: the text read once stands until the
// watch's signal or a cd says it may have changed; where no watch can be
// made, or on a file system that does not report every change, every read
// is a getcwd.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "builtins/builtins.h"
#include "test_support.h"

namespace {

using test_support::in_temp_dir;

// More reads than the watch waits for before it is built, also again
// after a cd, and for a directory 140 folders down.
constexpr int k_settle = 3000;

// The folders that this process holds descriptors of, sorted: the watch's,
// since nothing else in these tests keeps a folder open.
std::vector<std::string> folders_held() {
    std::vector<std::string> held;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return {"(no /proc/self/fd)"};
    while (dirent *entry = readdir(dir)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        struct stat st;
        char target[4096];
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir) ||
            stat(link.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const ssize_t len = readlink(link.c_str(), target, sizeof(target));
        if (len > 0)
            held.emplace_back(target, static_cast<size_t>(len));
    }
    closedir(dir);
    std::sort(held.begin(), held.end());
    return held;
}

// The folders above `dir`, up to the root, sorted; none for the root.
std::vector<std::string> above(std::string dir) {
    std::vector<std::string> folders;
    while (dir.size() > 1) {
        dir.resize(dir.rfind('/'));
        folders.push_back(dir.empty() ? "/" : dir);
        if (dir.empty())
            break;
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::string text_now(int fd = 2) {
    const std::string *text = zu_pwd_text(fd);
    return text ? *text : "(none)";
}

// Reads the text until the watch must have been built; the text every read
// gave, or the first other one.
std::string settle() {
    std::string first = text_now();
    for (int i = 0; i < k_settle; i++) {
        const std::string now = text_now();
        if (now != first)
            return "(changed to " + now + ")";
    }
    return first;
}

// The prompt mode's watch, with its signal's handler, for one test.
struct watch_on {
    watch_on() {
        zu_pwd_watch_start();
        signal(SIGIO, zu_pwd_watch_signal);
    }
    ~watch_on() {
        zu_pwd_watch_end();
        signal(SIGIO, SIG_DFL);
    }
};

// The signal of the watch held off while alive.
struct signal_held {
    sigset_t io;
    signal_held() {
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        sigprocmask(SIG_BLOCK, &io, nullptr);
    }
    ~signal_held() { sigprocmask(SIG_UNBLOCK, &io, nullptr); }
};

// Enters `dir` as cd does.
void enter(const std::string &dir) {
    ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
    zu_pwd_moved();
}

// Without the prompt mode's start (a script) nothing is watched. (First:
// the start lasts for the process.)
TEST(PwdWatch, AScriptWatchesNothing) {
    in_temp_dir tmp;
    EXPECT_EQ(settle(), tmp.dir.path);
    EXPECT_EQ(folders_held(), std::vector<std::string>());
}

// Started with the watch's signal blocked, korvat would never hear of a
// change: nothing is watched, and a rename shows at the next read.
TEST(PwdWatch, StartedWithItsSignalBlockedItWatchesNothing) {
    in_temp_dir tmp;
    ASSERT_EQ(mkdir("d", 0755), 0);
    signal(SIGIO, zu_pwd_watch_signal);
    {
        signal_held held;
        zu_pwd_watch_start();
        enter("d");
        EXPECT_EQ(settle(), tmp.dir / "d");
        EXPECT_EQ(folders_held(), std::vector<std::string>());
        ASSERT_EQ(rename("../d", "../e"), 0);
        EXPECT_EQ(text_now(), tmp.dir / "e");
        enter(tmp.dir.path);
        zu_pwd_watch_end();
    }
    signal(SIGIO, SIG_DFL);
}

TEST(PwdWatch, TheTextStandsUntilTheSignalOrACdSaysOtherwise) {
    watch_on watch;
    in_temp_dir tmp;
    ASSERT_EQ(mkdir("d", 0755), 0);
    enter("d");
    ASSERT_EQ(settle(), tmp.dir / "d");
    EXPECT_EQ(folders_held(), above(tmp.dir / "d"));
    {
        signal_held held;
        // a read with the signal held takes any event that came before
        // (another entry of /tmp, made or removed meanwhile)
        ASSERT_EQ(text_now(), tmp.dir / "d");
        ASSERT_EQ(rename("../d", "../e"), 0);
        // not read again: nothing has told the watch yet
        EXPECT_EQ(text_now(), tmp.dir / "d");
    }
    // the signal, let in, says that the text may have changed
    EXPECT_EQ(text_now(), tmp.dir / "e");
    ASSERT_EQ(settle(), tmp.dir / "e");
    {
        signal_held held;
        ASSERT_EQ(text_now(), tmp.dir / "e");
        ASSERT_EQ(rename("../e", "../f"), 0);
        EXPECT_EQ(text_now(), tmp.dir / "e");
        // a cd reads it again, whatever the watch knows
        zu_pwd_moved();
        EXPECT_EQ(text_now(), tmp.dir / "f");
    }
    enter(tmp.dir.path);
}

// The folders watched: every folder above the directory up to the root,
// which holds the top one; nothing for the root itself.
TEST(PwdWatch, EveryFolderAboveTheDirectoryIsWatched) {
    watch_on watch;
    in_temp_dir tmp;
    ASSERT_EQ(mkdir("d", 0755), 0);
    const std::string top = tmp.dir.path.substr(0, tmp.dir.path.find('/', 1));
    for (const std::string &dir : {tmp.dir / "d", tmp.dir.path, top, std::string("/")}) {
        enter(dir);
        ASSERT_EQ(settle(), dir);
        EXPECT_EQ(folders_held(), above(dir)) << dir;
    }
    enter(tmp.dir.path);
}

// Each way the directory's text can change under korvat shows at the next
// read, once the watch is in place: one fresh tree a case, korvat in
// tmp/g/p/d, with tmp/q and tmp/q/x beside (a folder that no notice
// watches: what leaves it is seen only where it arrives).
TEST(PwdWatch, EveryChangeOfTheDirectoryShowsAtTheNextRead) {
    const struct {
        const char *what;
        const char *from;
        const char *to;    // null: removed
        const char *shown; // under tmp; null: the text cannot be read
    } cases[] = {
        {"renamed where it is", "g/p/d", "g/p/e", "g/p/e"},
        {"moved to another folder", "g/p/d", "q/d", "q/d"},
        {"removed", "g/p/d", nullptr, nullptr},
        {"replaced by a folder moved onto its name", "q/x", "g/p/d", nullptr},
        {"replaced by a folder beside it", "g/p/y", "g/p/d", nullptr},
        {"its parent renamed", "g/p", "g/r", "g/r/d"},
        {"its parent moved to another folder", "g/p", "q/p", "q/p/d"},
        {"a folder two above renamed", "g", "h", "h/p/d"},
    };
    watch_on watch;
    for (const auto &c : cases) {
        in_temp_dir tmp;
        for (const char *folder : {"g", "g/p", "g/p/d", "g/p/y", "q", "q/x"})
            ASSERT_EQ(mkdir(folder, 0755), 0);
        enter(tmp.dir / "g/p/d");
        ASSERT_EQ(settle(), tmp.dir / "g/p/d") << c.what;
        ASSERT_EQ(folders_held(), above(tmp.dir / "g/p/d")) << c.what;
        const std::string from = tmp.dir / c.from;
        ASSERT_EQ(c.to ? rename(from.c_str(), (tmp.dir / c.to).c_str()) : rmdir(from.c_str()), 0)
            << c.what;
        int message[2];
        ASSERT_EQ(pipe(message), 0);
        EXPECT_EQ(text_now(message[1]), c.shown ? tmp.dir / c.shown : "(none)") << c.what;
        close(message[1]);
        char said[64] = {};
        EXPECT_EQ(read(message[0], said, sizeof(said)), c.shown ? 0 : 13) << c.what;
        EXPECT_STREQ(said, c.shown ? "" : "Error getcwd\n") << c.what;
        close(message[0]);
        enter(tmp.dir.path);
    }
}

// An event says only that something changed in a folder: entries of the
// folders above that come and go, or a rename of the directory where it
// is, leave the folders as they were, and the watch stays.
TEST(PwdWatch, AnEventThatMovesNoFolderKeepsTheWatch) {
    watch_on watch;
    in_temp_dir tmp;
    for (const char *folder : {"p", "p/d"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    enter(tmp.dir / "p/d");
    ASSERT_EQ(settle(), tmp.dir / "p/d");
    const std::vector<std::string> held = above(tmp.dir / "p/d");
    ASSERT_EQ(folders_held(), held);
    for (const char *entry : {"p/other", "other"}) {
        ASSERT_EQ(mkdir((tmp.dir / entry).c_str(), 0755), 0);
        ASSERT_EQ(rmdir((tmp.dir / entry).c_str()), 0);
        EXPECT_EQ(text_now(), tmp.dir / "p/d") << entry;
        EXPECT_EQ(folders_held(), held) << entry;
    }
    ASSERT_EQ(rename("../d", "../e"), 0);
    EXPECT_EQ(text_now(), tmp.dir / "p/e");
    EXPECT_EQ(folders_held(), above(tmp.dir / "p/e"));
    enter(tmp.dir.path);
}

// The watch holds folders, not names: folders swapped so that the text
// comes out as it was leave it watching folders no longer above the
// directory, so it must not stay. A change in the folder now above (not
// watched until the watch is built again) shows at once.
TEST(PwdWatch, FoldersSwappedUnderTheSameNamesAreSeen) {
    watch_on watch;
    in_temp_dir tmp;
    for (const char *folder : {"a", "a/p", "a/p/d", "b"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    enter(tmp.dir / "a/p/d");
    ASSERT_EQ(settle(), tmp.dir / "a/p/d");
    for (const auto &[from, to] : {std::pair{"a/p", "b/p"}, {"a", "c"}, {"b", "a"}})
        ASSERT_EQ(rename((tmp.dir / from).c_str(), (tmp.dir / to).c_str()), 0);
    EXPECT_EQ(text_now(), tmp.dir / "a/p/d");
    ASSERT_EQ(rename((tmp.dir / "a/p").c_str(), (tmp.dir / "a/r").c_str()), 0);
    EXPECT_EQ(text_now(), tmp.dir / "a/r/d");
    enter(tmp.dir.path);
}

// A folder right below the root renamed: the root is watched too. Shown in
// a child whose root is a temporary folder (a user namespace of its own
// allows the chroot), where such a folder may be renamed.
TEST(PwdWatch, AFolderBelowTheRootRenamedIsSeen) {
    watch_on watch;
    in_temp_dir tmp;
    for (const char *folder : {"p", "p/d"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (unshare(CLONE_NEWUSER) != 0 || chroot(tmp.dir.path.c_str()) != 0)
            _exit(77);
        if (chdir("/p/d") != 0)
            _exit(1);
        zu_pwd_moved();
        for (int i = 0; i < k_settle; i++)
            if (text_now() != "/p/d")
                _exit(2);
        {
            // the watch in place: not read again until its signal comes
            signal_held held;
            if (rename("/p", "/q") != 0)
                _exit(3);
            if (text_now() != "/p/d")
                _exit(4);
        }
        _exit(text_now() == "/q/d" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user namespace for a root of our own";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: no chdir, 2: text changed, 3: no rename, 4: not watched, 5: stale";
}

// cd itself tells the watch: a chdir makes no event, so a watch that cd did
// not tell would go on showing the folder left. Every way cd takes (a path
// joined to the directory, an absolute one, "..") is seen at the next read.
TEST(PwdWatch, ACdIsSeenAtTheNextRead) {
    watch_on watch;
    in_temp_dir tmp;
    for (const char *folder : {"a", "b", "a/c"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    const struct {
        const char *to;
        std::string shown;
    } moves[] = {
        {"a", tmp.dir / "a"},
        {"c", tmp.dir / "a/c"},
        {"..", tmp.dir / "a"},
        {"../b", tmp.dir / "b"},
        {tmp.dir.path.c_str(), tmp.dir.path},
    };
    zu_pwd_moved();
    std::string here = tmp.dir.path;
    for (const auto &m : moves) {
        ASSERT_EQ(settle(), here) << "before cd " << m.to;
        ASSERT_EQ(folders_held(), above(here)) << "before cd " << m.to;
        const std::string to = m.to;
        ASSERT_EQ(move_folder(t_args(&to, 1), 2), 0) << m.to;
        EXPECT_EQ(text_now(), m.shown) << "after cd " << m.to;
        here = m.shown;
    }
}

// Where no watch can be made every read is a getcwd: no folder is held,
// and a rename shows at once even while the signal is held off. Deeper
// than the watch goes; a limit on descriptors too low to spare any; no
// descriptor left.
TEST(PwdWatch, EveryReadIsAGetcwdWhereNoWatchCanBeMade) {
    watch_on watch;
    in_temp_dir tmp;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(saved.rlim_max, 300u);
    std::string deep = tmp.dir.path;
    for (int i = 0; i < 140; i++) {
        deep += "/l";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_EQ(mkdir("s", 0755), 0);
    const struct {
        const char *what;
        std::string dir;
        rlim_t limit; // 0: as it is
        bool fill;    // every descriptor under the limit taken
    } cases[] = {
        {"140 folders down", deep, 0, false},
        {"a limit of 64 descriptors", tmp.dir / "s", 64, false},
        {"no descriptor left", tmp.dir / "s", 300, true},
    };
    for (const auto &c : cases) {
        struct rlimit limit = saved;
        if (c.limit)
            limit.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << c.what;
        std::vector<int> taken;
        for (int fd; c.fill && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) != -1;)
            taken.push_back(fd);
        enter(c.dir);
        ASSERT_EQ(settle(), c.dir) << c.what;
        for (int fd : taken)
            close(fd);
        EXPECT_EQ(folders_held(), std::vector<std::string>()) << c.what;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        signal_held held;
        const std::string top = c.dir.substr(0, tmp.dir.path.size() + 2);
        ASSERT_EQ(rename(top.c_str(), (top + "2").c_str()), 0) << c.what;
        EXPECT_EQ(text_now(), top + "2" + c.dir.substr(top.size())) << c.what;
        ASSERT_EQ(rename((top + "2").c_str(), top.c_str()), 0) << c.what;
        enter(tmp.dir.path);
    }
}

// The watch is trusted only on file systems that report every change made
// to them, whoever makes it.
TEST(PwdWatch, OnlyLocalFileSystemsAreWatched) {
    const struct {
        const char *what;
        long type;
        bool local;
    } cases[] = {
        {"ext4", 0xEF53, true},       {"tmpfs", 0x01021994, true},     {"xfs", 0x58465342, true},
        {"btrfs", 0x9123683E, true},  {"overlayfs", 0x794C7630, true}, {"nfs", 0x6969, false},
        {"fuse", 0x65735546, false},  {"cifs", 0xFF534D42, false},     {"smb2", 0xFE534D42, false},
        {"ceph", 0x00C36400, false},  {"9p", 0x01021997, false},       {"proc", 0x9FA0, false},
        {"sysfs", 0x62656572, false}, {"unknown", 0x12345678, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zu_pwd_watch_local(c.type), c.local) << c.what;
}

} // namespace
