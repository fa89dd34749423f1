// The directory's text and its watch: the text read once stands until the
// watch's signal or a cd says it may have changed; where no watch can be
// made, or on a file system that does not report every change, every read
// is a getcwd.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "test_support.h"

namespace {

using test_support::in_temp_dir;

// More reads than the watch waits for before it is built.
constexpr int k_settle = 1100;

// The folders that the inotify instances of this process watch.
int watches_held() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fdinfo");
    if (!dir)
        return -1;
    while (dirent *entry = readdir(dir)) {
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        for (std::string line; std::getline(info, line);)
            if (line.rfind("inotify wd:", 0) == 0)
                count++;
    }
    closedir(dir);
    return count;
}

std::string text_now() {
    const std::string *text = zu_pwd_text(2);
    return text ? *text : "(none)";
}

// The prompt mode's watch, with its signal's handler, for one test.
struct watch_on {
    watch_on() {
        zu_pwd_watch_start();
        signal(SIGIO, zu_pwd_watch_signal);
    }
    ~watch_on() { signal(SIGIO, SIG_DFL); }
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

// Without the prompt mode's start (a script) nothing is watched. (First:
// the start lasts for the process.)
TEST(PwdWatch, AScriptWatchesNothing) {
    in_temp_dir tmp;
    for (int i = 0; i < k_settle; i++)
        ASSERT_EQ(text_now(), tmp.dir.path);
    EXPECT_EQ(watches_held(), 0);
}

TEST(PwdWatch, TheTextStandsUntilTheSignalOrACdSaysOtherwise) {
    watch_on watch;
    in_temp_dir tmp;
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(chdir("d"), 0);
    zu_pwd_moved();
    for (int i = 0; i < k_settle; i++)
        ASSERT_EQ(text_now(), tmp.dir / "d");
    EXPECT_GT(watches_held(), 1) << "the folder and those above it";
    {
        signal_held held;
        ASSERT_EQ(rename("../d", "../e"), 0);
        // not read again: nothing has told the watch yet
        EXPECT_EQ(text_now(), tmp.dir / "d");
    }
    // the signal, let in, says that the text may have changed
    EXPECT_EQ(text_now(), tmp.dir / "e");
    for (int i = 0; i < k_settle; i++)
        ASSERT_EQ(text_now(), tmp.dir / "e");
    {
        signal_held held;
        ASSERT_EQ(rename("../e", "../f"), 0);
        EXPECT_EQ(text_now(), tmp.dir / "e");
        // a cd reads it again, whatever the watch knows
        zu_pwd_moved();
        EXPECT_EQ(text_now(), tmp.dir / "f");
    }
    ASSERT_EQ(chdir(tmp.dir.path.c_str()), 0);
    zu_pwd_moved();
}

// The folders watched: the directory and every folder above it but the
// root, which cannot be renamed; the root too when it holds the directory;
// nothing for the root itself.
TEST(PwdWatch, EveryFolderAboveButTheRootIsWatched) {
    watch_on watch;
    in_temp_dir tmp;
    ASSERT_EQ(mkdir("d", 0755), 0);
    const size_t below_tmp =
        static_cast<size_t>(std::count(tmp.dir.path.begin(), tmp.dir.path.end(), '/'));
    const struct {
        std::string dir;
        int watches;
    } cases[] = {
        {tmp.dir / "d", static_cast<int>(below_tmp) + 1},
        {tmp.dir.path, static_cast<int>(below_tmp)},
        // the folder right below the root that holds the temporary folder
        {tmp.dir.path.substr(0, tmp.dir.path.find('/', 1)), 2},
        {"/", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(chdir(c.dir.c_str()), 0);
        zu_pwd_moved();
        for (int i = 0; i < k_settle; i++)
            ASSERT_EQ(text_now(), c.dir);
        EXPECT_EQ(watches_held(), c.watches) << c.dir;
    }
    ASSERT_EQ(chdir(tmp.dir.path.c_str()), 0);
    zu_pwd_moved();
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
        for (int i = 0; i < k_settle; i++)
            ASSERT_EQ(text_now(), here) << "before cd " << m.to;
        ASSERT_GT(watches_held(), 0) << "before cd " << m.to;
        const std::string to = m.to;
        ASSERT_EQ(move_folder(t_args(&to, 1), 2), 0) << m.to;
        EXPECT_EQ(text_now(), m.shown) << "after cd " << m.to;
        here = m.shown;
    }
}

// Where no watch can be made (deeper than the watch goes) every read is a
// getcwd: no folder is watched, and a rename shows at once even while the
// signal is held off.
TEST(PwdWatch, EveryReadIsAGetcwdWhereNoWatchCanBeMade) {
    watch_on watch;
    in_temp_dir tmp;
    std::string deep = tmp.dir.path;
    for (int i = 0; i < 140; i++) {
        deep += "/l";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    zu_pwd_moved();
    for (int i = 0; i < 2 * k_settle; i++)
        ASSERT_EQ(text_now(), deep);
    EXPECT_EQ(watches_held(), 0);
    signal_held held;
    ASSERT_EQ(rename((tmp.dir / "l").c_str(), (tmp.dir / "m").c_str()), 0);
    EXPECT_EQ(text_now(), tmp.dir / "m" + deep.substr(tmp.dir.path.size() + 2));
    ASSERT_EQ(chdir(tmp.dir.path.c_str()), 0);
    zu_pwd_moved();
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
