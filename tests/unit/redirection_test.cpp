#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../reference/prepare_reference.h"
#include "data/data.h"
#include "env/env.h"
#include "fd_capture.h"
#include "format/format.h"
#include "input/input.h"
#include "parse/parse.h"
#include "parse/plan.h"
#include "redirection/redirection.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------- helpers

int open_fd_count() {
    DIR *dir = opendir("/proc/self/fd");
    int count = 0;

    if (!dir)
        return -1;
    while (struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            count++;
    closedir(dir);
    return count - 1; // the directory's own descriptor
}

std::optional<std::string> slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);

    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The input of a state record that reads none: it is no terminal.
t_input_state g_no_input;

// Puts `fd` on standard input while alive; `fd` itself is closed at once.
// `data` reads it through an interpreter's input started afresh on it.
struct StdinFrom {
    fd_capture::redirect to;
    t_data &data;
    t_input_state *before;
    t_input_state input;

    StdinFrom(t_data &reader, int fd) : to(0, fd), data(reader), before(reader.input) {
        close(fd);
        zu_input_start(input, nullptr);
        data.input = &input;
    }
    StdinFrom(const StdinFrom &) = delete;
    StdinFrom &operator=(const StdinFrom &) = delete;
    ~StdinFrom() { data.input = before; }
};

bool cloexec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

void close_slots(t_cmd &cmd) {
    for (int *slot : {&cmd.fd_in[0], &cmd.fd_in[1], &cmd.fd_out[0], &cmd.fd_out[1]}) {
        if (*slot > 2)
            close(*slot);
        *slot = -1;
    }
}

t_data make_data() {
    t_data data{};

    data.input = &g_no_input;

    add_sort(data.env, t_env{"HOME", std::string("/home/x"), true});
    add_sort(data.env, t_env{"V", std::string("v a l"), true});
    zu_set_exit_code(data, 7);
    zu_gen_exit_code(data);
    return data;
}

// ------------------------------------------------------------- the cut

struct CutCase {
    const char *text;
    const char *expected;
};

TEST(RemoveRedirection, CutsOperatorsWithTheirTargets) {
    const CutCase cases[] = {
        {"cat < in > out", "cat  "},
        {"< in cat", " cat"},
        {"cat << A > out", "cat  "},
        {"cat >> log x", "cat  x"},
        {"cat < a < b", "cat  "},
        {"cat > > f", "cat  f"},
        // quoted operators are text
        {"echo \">\" f", "echo \">\" f"},
        {"echo '<' \"a > b\" 'x>y'", "echo '<' \"a > b\" 'x>y'"},
        {"echo \"a > b", "echo \"a > b"},
        // a blank inside quotes belongs to the target
        {"cat > \"a b\" x", "cat  x"},
        {"cat > a\"b c\"d e", "cat  e"},
        {"echo \"a\" > f", "echo \"a\" "},
        // an operator at the end: the run alone
        {"cat >", "cat "},
        {"cat >>", "cat "},
        {"<", ""},
        // more blanks after the operator: the target word goes too
        {"cat >  f x", "cat  x"},
        {"cat <<   E", "cat "},
        {"cat >   ", "cat "},
        {"", ""},
        {"echo plain words", "echo plain words"},
    };

    for (const CutCase &c : cases) {
        std::string text(c.text);

        zu_remove_redirection(text);
        EXPECT_EQ(text, c.expected) << "cutting [" << c.text << "]";
    }
}

// The cut that jumps over runs agrees with the one that takes a byte per
// step, on generated pieces and on texts of the bytes that matter.
TEST(RemoveRedirection, AgreesWithTheByteByByteCut) {
    prep::s_prng rng{41};
    const char alphabet[] = {'a', 'b', ' ', ' ', '<', '>', '\'', '"', '|', '\t'};

    for (int round = 0; round < 20000; round++) {
        std::string text;
        if (round % 2 == 0) {
            text = prep::gen_line(rng, 12);
        } else {
            const size_t len = rng.below(24);
            for (size_t i = 0; i < len; i++)
                text.push_back(alphabet[rng.below(sizeof(alphabet))]);
        }
        std::string expected = text;
        ref::remove_redirection(expected);
        std::string got = text;
        zu_remove_redirection(got);
        ASSERT_EQ(got, expected) << "cutting [" << text << "]";
    }
}

TEST(RemoveRedirection, HandlesAVeryLongLine) {
    std::string text;
    std::string expected;

    for (int i = 0; i < 50000; i++) {
        text += "w" + std::to_string(i) + " > f" + std::to_string(i) + " '>' ";
        expected += "w" + std::to_string(i) + "  '>' ";
    }
    zu_remove_redirection(text);
    EXPECT_EQ(text, expected);
}

// ------------------------------------------------------------- the walk

// One piece's text as the parser takes it: its redirections applied from its
// plan, and cut from the text.
int redirect(t_data &data, t_cmd &cmd, std::string &text) {
    t_plan plan = zu_plan(text);
    std::vector<t_redirection> none;
    const int rc =
        zu_redirection(data, cmd, plan.pieces.empty() ? none : plan.pieces[0].redirections) ==
                e_redirected::applied
            ? 0
            : 1;

    zu_remove_redirection(text);
    return rc;
}

class Walk : public ::testing::Test {
protected:
    test_support::in_temp_dir here{"korvat-redir"};

    void SetUp() override {
        spit("in", "hello\n");
        spit("a", "from a\n");
        spit("b", "from b\n");
        spit("f1", "old f1");
        spit("out", "old out");
        spit("app", "a");
        mkdir("dir", 0755);
    }
};

struct WalkCase {
    const char *line;
    int rc;
    const char *rest;      // the command text after the cut
    const char *err;       // what went to descriptor 2
    const char *reads;     // what fd_in[0] gives; null: fd_in[0] is -1
    const char *out_file;  // the file behind fd_out[0]; null: it is -1
    const char *out_after; // out_file's content after writing "Z" to fd_out[0]
    // files after the call: name and content, a null content for "absent"
    std::vector<std::pair<const char *, const char *>> files;
};

TEST_F(Walk, AppliesRedirectionsInOrder) {
    const char *const missing = "korvat: missing: No such file or directory\n";
    const WalkCase cases[] = {
        {"cat < in > out", 0, "cat  ", "", "hello\n", "out", "Z", {}},
        {"< in cat > out", 0, " cat ", "", "hello\n", "out", "Z", {}},
        {"cat > out < in", 0, "cat  ", "", "hello\n", "out", "Z", {}},
        {"cat < 'i'\"n\"", 0, "cat ", "", "hello\n", nullptr, nullptr, {}},
        {"cat < a < b", 0, "cat  ", "", "from b\n", nullptr, nullptr, {}},
        {"echo x > f1 > f2", 0, "echo x  ", "", nullptr, "f2", "Z", {{"f1", ""}}},
        {"cat >> app", 0, "cat ", "", nullptr, "app", "aZ", {}},
        {"cat >> fresh", 0, "cat ", "", nullptr, "fresh", "Z", {}},
        {"cat < missing > new", 1, "cat  ", missing, nullptr, nullptr, nullptr, {{"new", nullptr}}},
        {"cat > new < missing", 1, "cat  ", missing, nullptr, nullptr, nullptr, {{"new", ""}}},
        {"cat > out > f1 < missing > f2",
         1,
         "cat    ",
         missing,
         nullptr,
         nullptr,
         nullptr,
         {{"out", ""}, {"f1", ""}, {"f2", nullptr}}},
        {"cat < dir", 1, "cat ", "korvat: dir: Permission denied\n", nullptr, nullptr, nullptr, {}},
        {"cat > dir", 1, "cat ", "korvat: dir: Permission denied\n", nullptr, nullptr, nullptr, {}},
        {"cat >> dir",
         1,
         "cat ",
         "korvat: dir: Permission denied\n",
         nullptr,
         nullptr,
         nullptr,
         {}},
        {"cat > nodir/f",
         1,
         "cat ",
         "korvat: nodir/f: Permission denied\n",
         nullptr,
         nullptr,
         nullptr,
         {}},
        {"cat < nodir/f",
         1,
         "cat ",
         "korvat: nodir/f: No such file or directory\n",
         nullptr,
         nullptr,
         nullptr,
         {}},
        {"echo \">\" f",
         0,
         "echo \">\" f",
         "",
         nullptr,
         nullptr,
         nullptr,
         {{">", nullptr}, {"f", nullptr}}},
        {"echo '<' in", 0, "echo '<' in", "", nullptr, nullptr, nullptr, {}},
        {"cat > \"x y\"",
         0,
         "cat ",
         "",
         nullptr,
         "x y",
         "Z",
         {{"x", nullptr}, {"\"x y\"", nullptr}}},
        {"cat >", 0, "cat ", "", nullptr, nullptr, nullptr, {}},
        {"cat > > f", 0, "cat  f", "", nullptr, "f", "Z", {{">", ""}}},
        {"cat >  f2 x", 0, "cat  x", "", nullptr, "f2", "Z", {}},
        // a target that is quoted ">" is a file name, not an operator
        {"cat > \">\" f", 0, "cat  f", "", nullptr, ">", "Z", {{"f", nullptr}}},
    };

    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.line);
        spit("out", "old out");
        spit("f1", "old f1");
        spit("app", "a");
        for (const char *name : {"new", "f2", "f", ">", "x y", "fresh"})
            unlink(name);

        t_data data = make_data();
        t_cmd cmd = zu_cmdnew();
        std::string text(c.line);
        const int fds_before = open_fd_count();
        int rc;
        std::string err;

        cmd.fd_in[1] = 12345; // stale values: the step resets all four slots
        cmd.fd_out[1] = 12345;
        {
            fd_capture::scratch cap(2);

            rc = redirect(data, cmd, text);
            err = cap.text();
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(text, c.rest);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(data.exit_code, c.rc == 1 ? 1 : 7);
        EXPECT_EQ(cmd.fd_in[1], -1);
        EXPECT_EQ(cmd.fd_out[1], -1);
        if (c.reads) {
            ASSERT_GT(cmd.fd_in[0], 2);
            EXPECT_TRUE(cloexec(cmd.fd_in[0]));
            EXPECT_EQ(fd_capture::drain(cmd.fd_in[0]), c.reads);
        } else if (c.rc == 0) {
            EXPECT_EQ(cmd.fd_in[0], -1);
        }
        if (c.out_file) {
            ASSERT_GT(cmd.fd_out[0], 2);
            EXPECT_TRUE(cloexec(cmd.fd_out[0]));
            ASSERT_EQ(write(cmd.fd_out[0], "Z", 1), 1);
            EXPECT_EQ(slurp(c.out_file), std::optional<std::string>(c.out_after));
        } else if (c.rc == 0) {
            EXPECT_EQ(cmd.fd_out[0], -1);
        }
        for (const auto &[name, content] : c.files) {
            if (content) {
                EXPECT_EQ(slurp(name), std::optional<std::string>(content)) << name;
            } else {
                EXPECT_EQ(access(name, F_OK), -1) << name << " exists";
            }
        }
        // what the record holds is all that is open; nothing else leaked
        close_slots(cmd);
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

using probe_fn = e_probe (*)(t_data &, const char *, int &);

struct ProbeCase {
    const char *what;
    probe_fn probe;
    const char *path;
    const char *err; // "" when the probe accepts
    int access;      // the access mode of the descriptor handed out
    bool append;
    const char *content; // the file's content after the probe; null: absent
};

TEST_F(Walk, ProbesHandOutTheDescriptorTheyTested) {
    const char *const dir_denied = "korvat: dir: Permission denied\n";
    const ProbeCase cases[] = {
        {"<", zu_file_is_readable, "in", "", O_RDONLY, false, "hello\n"},
        {">", zu_file_is_writable, "out", "", O_WRONLY, false, ""},
        {"> new", zu_file_is_writable, "w", "", O_WRONLY, false, ""},
        {">>", zu_file_is_appendable, "app", "", O_WRONLY, true, "a"},
        {">> new", zu_file_is_appendable, "w", "", O_WRONLY, true, ""},
        {"< missing", zu_file_is_readable, "missing",
         "korvat: missing: No such file or directory\n", 0, false, nullptr},
        {"< dir", zu_file_is_readable, "dir", dir_denied, 0, false, nullptr},
        {"> dir", zu_file_is_writable, "dir", dir_denied, 0, false, nullptr},
        {">> dir", zu_file_is_appendable, "dir", dir_denied, 0, false, nullptr},
        {">> nodir/x", zu_file_is_appendable, "nodir/x", "korvat: nodir/x: Permission denied\n", 0,
         false, nullptr},
        {"< nodir/x", zu_file_is_readable, "nodir/x",
         "korvat: nodir/x: No such file or directory\n", 0, false, nullptr},
    };

    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.what);
        spit("out", "old out");
        spit("app", "a");
        unlink("w");
        t_data data = make_data();
        const int fds_before = open_fd_count();
        int fd = 12345;
        e_probe probe;
        std::string err;
        {
            fd_capture::scratch cap(2);

            probe = c.probe(data, c.path, fd);
            err = cap.text();
        }
        EXPECT_EQ(err, c.err);
        if (*c.err) {
            EXPECT_EQ(probe, e_probe::not_usable);
            EXPECT_EQ(fd, 12345) << "a failed probe hands nothing out";
            EXPECT_EQ(data.exit_code, 1);
            EXPECT_EQ(open_fd_count(), fds_before);
            continue;
        }
        EXPECT_EQ(probe, e_probe::usable);
        EXPECT_EQ(data.exit_code, 7);
        ASSERT_GT(fd, 2);
        EXPECT_EQ(open_fd_count(), fds_before + 1);
        const int flags = fcntl(fd, F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, c.access);
        EXPECT_EQ((flags & O_APPEND) != 0, c.append);
        EXPECT_TRUE(cloexec(fd));
        EXPECT_EQ(slurp(c.path), std::optional<std::string>(c.content));
        if (c.access == O_RDONLY) {
            EXPECT_EQ(fd_capture::drain(fd), c.content);
        }
        if (std::string(c.path) == "w") {
            struct stat st;
            const mode_t mask = umask(0);

            umask(mask);
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << "a created file's mode";
        }
        close(fd);
    }
}

// How many times the files of the current directory were opened while `run`
// ran, as the kernel saw it. Closes are watched too: the kernel merges an
// event into an identical one still unread, so open, open would count once,
// but open, close, open counts twice.
template <typename F>
int opens_during(F run) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int opens = 0;
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;

    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, ".", IN_OPEN | IN_CLOSE), 0);
    run();
    while ((n = read(watch, buf, sizeof(buf))) > 0)
        for (char *p = buf; p < buf + n;) {
            const auto *event = reinterpret_cast<struct inotify_event *>(p);
            if (event->mask & IN_OPEN)
                opens++;
            p += sizeof(struct inotify_event) + event->len;
        }
    close(watch);
    return opens;
}

TEST_F(Walk, EachTargetIsOpenedOnce) {
    const struct {
        const char *line;
        int opens;
    } cases[] = {
        {"cat < in", 1},    {"cat > out", 1},         {"cat >> app", 1},
        {"cat > fresh", 1}, {"cat < a > out < b", 3}, {"cat < dir", 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        unlink("fresh");
        t_data data = make_data();
        t_cmd cmd = zu_cmdnew();
        std::string text(c.line);
        fd_capture::scratch quiet(2);

        EXPECT_EQ(opens_during([&] { redirect(data, cmd, text); }), c.opens);
        close_slots(cmd);
    }
}

// ------------------------------------------------------ here-documents

struct Heredoc : public ::testing::Test {
    t_data data = make_data();

    void SetUp() override { ASSERT_EQ(*zu_get_heredoc(), -1); }
};

using test_support::file_with;

// A pipe holding `text` with its write end closed: its read end.
int pipe_with(const std::string &text) {
    int p[2];

    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    return p[0];
}

struct BodyCase {
    const char *input;
    const char *stop;
    const char *body;
    const char *left; // what standard input still holds afterwards
    const char *prompts;
};

TEST_F(Heredoc, ReadsUpToTheDelimiterAndNoFurther) {
    const BodyCase cases[] = {
        {"a $HOME\n'$HOME' \"$V\"\nE \nE\nnext line\n", "E", "a /home/x\n'$HOME' \"v a l\"\nE \n",
         "next line\n", "> > > > "},
        {"$?x\nE\n", "E", "7x\n", "", "> > "},
        {"E\n", "E", "", "", "> "},
        {"a\n\nb\n", "", "a\n", "b\n", "> > "},
        // the end of the input ends the body quietly, a last line taken whole
        {"x\ny", "E", "x\ny\n", "", "> > > "},
        {"", "E", "", "", "> "},
        // the delimiter is compared before expansion
        {"$D\nE\n", "$D", "", "E\n", "> "},
        // quotes alone, without a reference, leave a line as it is
        {"'a' \"b\" it's\n\"\nE\n", "E", "'a' \"b\" it's\n\"\n", "", "> > > "},
    };

    for (const BodyCase &c : cases) {
        for (int seekable = 0; seekable < 2; seekable++) {
            SCOPED_TRACE(std::string(c.input) + (seekable ? " (file)" : " (pipe)"));
            const int fds_before = open_fd_count();
            int fd = -1;
            e_heredoc ended = e_heredoc::input_failed;
            std::string prompts;
            std::string left;

            {
                StdinFrom in(data, seekable ? file_with(c.input) : pipe_with(c.input));
                fd_capture::scratch out(1);

                ended = zu_heredoc(data, c.stop, fd);
                prompts = out.text();
                zu_input_give_back(in.input);
                left = fd_capture::drain(0);
            }
            EXPECT_EQ(*zu_get_heredoc(), -1);
            EXPECT_EQ(ended, e_heredoc::ready);
            ASSERT_GT(fd, 2);
            EXPECT_TRUE(cloexec(fd));
            EXPECT_EQ(fd_capture::drain(fd), c.body);
            EXPECT_EQ(left, c.left);
            EXPECT_EQ(prompts, c.prompts);
            EXPECT_EQ(data.exit_code, 7);
            close(fd);
            EXPECT_EQ(open_fd_count(), fds_before);
        }
    }
}

TEST_F(Heredoc, HoldsABodyFarLargerThanAPipe) {
    std::string input;
    std::string body;

    // line lengths that straddle every chunk boundary, and one long line
    for (int i = 0; body.size() < 800000; i++)
        body += std::string(static_cast<size_t>(i % 997), 'a' + i % 26) + "\n";
    body += std::string(200000, 'L') + "\n";
    input = body + "END\nafter\n";
    for (int seekable = 0; seekable < 2; seekable++) {
        SCOPED_TRACE(seekable ? "file" : "pipe");
        int fd = -1;
        e_heredoc ended = e_heredoc::input_failed;
        std::string left;
        int p[2] = {-1, -1};
        pid_t writer = -1;

        if (seekable) {
            StdinFrom in(data, file_with(input));
            fd_capture::scratch out(1);

            ended = zu_heredoc(data, "END", fd);
            zu_input_give_back(in.input);
            left = fd_capture::drain(0);
        } else {
            // a writer feeds the pipe while the body is read from it
            ASSERT_EQ(pipe(p), 0);
            writer = fork();
            ASSERT_NE(writer, -1);
            if (writer == 0) {
                close(p[0]);
                const char *s = input.data();
                size_t n = input.size();
                while (n > 0) {
                    ssize_t w = write(p[1], s, n);
                    if (w <= 0)
                        _exit(1);
                    s += w;
                    n -= static_cast<size_t>(w);
                }
                _exit(0);
            }
            close(p[1]);
            StdinFrom in(data, p[0]);
            fd_capture::scratch out(1);

            ended = zu_heredoc(data, "END", fd);
            zu_input_give_back(in.input);
            left = fd_capture::drain(0);
        }
        if (writer > 0) {
            int status = 0;
            waitpid(writer, &status, 0);
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(ended, e_heredoc::ready);
        ASSERT_GT(fd, 2);
        EXPECT_TRUE(fd_capture::drain(fd) == body) << "the body came back changed";
        EXPECT_EQ(left, "after\n");
        close(fd);
    }
}

// Bodies of every size about the points where their store changes: a few
// lines, the pipe's capacity (up to which the body goes through a pipe),
// one byte more (a memory file); lines with and without a reference.
TEST_F(Heredoc, ABodyAboutThePipesCapacityComesBackWhole) {
    int probe[2];
    ASSERT_EQ(pipe(probe), 0);
    const size_t capacity = static_cast<size_t>(fcntl(probe[1], F_GETPIPE_SZ));
    close(probe[0]);
    close(probe[1]);
    const size_t sizes[] = {4095, 4096, 4097, 8192, capacity - 1, capacity, capacity + 1};

    for (size_t size : sizes) {
        for (bool referenced : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (referenced ? " with $V" : ""));
            // lines of 100 bytes, the last one making up the size; "x$V"
            // grows by three bytes when expanded
            std::string input = referenced ? "x$V\n" : "";
            std::string text = referenced ? "xv a l\n" : "";
            for (char c = 'a'; text.size() + 100 < size; c = c == 'y' ? 'a' : c + 1) {
                const std::string line = std::string(99, c) + "\n";
                input += line;
                text += line;
            }
            const std::string last = std::string(size - text.size() - 1, 'z') + "\n";
            input += last;
            text += last;
            ASSERT_EQ(text.size(), size);
            int fd = -1;
            e_heredoc ended = e_heredoc::input_failed;
            {
                StdinFrom in(data, file_with(input + "E\n"));
                fd_capture::scratch out(1);
                ended = zu_heredoc(data, "E", fd);
                zu_input_give_back(in.input);
            }
            EXPECT_EQ(ended, e_heredoc::ready);
            ASSERT_GT(fd, 2);
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(S_ISFIFO(st.st_mode), size <= capacity);
            EXPECT_TRUE(fd_capture::drain(fd) == text) << "the body came back changed";
            close(fd);
        }
    }
}

// The write end of the pipe that AnInterruptCancelsNothing feeds, and what
// the stand-in handler's cancel gave.
int g_interrupt_feed = -1;
int g_cancelled = -1;

// Stands in for the interpreter's SIGINT handler, which gives up only a body
// being read at a terminal. Then the rest of the input arrives: more of the
// body, its delimiter and the next command line.
void interrupt_heredoc(int) {
    static const char rest[] = "not dropped\nE\nnext line\n";

    g_cancelled = zu_heredoc_cancel() ? 1 : 0;
    if (write(g_interrupt_feed, rest, sizeof(rest) - 1) != sizeof(rest) - 1)
        _exit(3);
    close(g_interrupt_feed);
}

TEST_F(Heredoc, AnInterruptCancelsNothingOfABodyFromAPipe) {
    struct sigaction act = {};
    struct sigaction old = {};
    struct itimerval soon = {{0, 0}, {0, 20000}};
    int p[2];
    int fd = -1;
    e_heredoc ended = e_heredoc::input_failed;
    std::string left;
    std::string prompts;

    act.sa_handler = interrupt_heredoc;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &act, &old), 0);
    ASSERT_EQ(pipe(p), 0);
    g_interrupt_feed = p[1];
    g_cancelled = -1;
    // one line arrives, then the input stays silent until the interrupt
    ASSERT_EQ(write(p[1], "kept\n", 5), 5);
    const int fds_before = open_fd_count();
    {
        StdinFrom in(data, p[0]);
        fd_capture::scratch out(1);

        setitimer(ITIMER_REAL, &soon, nullptr);
        ended = zu_heredoc(data, "E", fd);
        prompts = out.text();
        left = fd_capture::drain(0);
    }
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(g_cancelled, 0);
    EXPECT_EQ(*zu_get_heredoc(), k_heredoc_idle);
    // the body as sent, and nothing of it for the next reader
    EXPECT_EQ(ended, e_heredoc::ready);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(fd_capture::drain(fd), "kept\nnot dropped\n");
    close(fd);
    EXPECT_EQ(prompts, "> > > ");
    EXPECT_EQ(data.exit_code, 7);
    EXPECT_EQ(left, "next line\n");
    // no descriptor of the here-document's own: standard input went back,
    // the stand-in handler closed the pipe's write end
    EXPECT_EQ(open_fd_count(), fds_before - 2);
}

// What a body read line by line gives: each line up to its line feed with
// its NUL bytes dropped, until the one equal to `stop`, expanded by itself.
// The body, the prompts and what the input holds after the delimiter line.
struct LineByLine {
    std::string body;
    std::string prompts;
    std::string left;
};

LineByLine line_by_line(const t_data &data, const std::string &input, const std::string &stop) {
    LineByLine got;
    size_t at = 0;

    while (true) {
        got.prompts += "> ";
        if (at == input.size())
            break;
        size_t nl = input.find('\n', at);
        const size_t end = nl == std::string::npos ? input.size() : nl;
        std::string line;
        for (char c : input.substr(at, end - at))
            if (c != '\0')
                line.push_back(c);
        at = nl == std::string::npos ? input.size() : nl + 1;
        if (line == stop)
            break;
        got.body += zu_env_filler(data.env, data.exit_code_str.get(), line).value() + "\n";
    }
    got.left = input.substr(at);
    return got;
}

// The line reader fills its buffer in blocks, and a body is taken from it in
// runs of whole lines; the line that a block cuts is read by itself. Each
// case puts its lines at every offset about the end of the first block (and
// so about the later ones too), from a file, and compares with the body read
// line by line from a pipe.
TEST_F(Heredoc, ABodyCutByTheReadersBlocksComesBackWhole) {
    const struct {
        const char *name;
        std::string lines; // put across the end of the first block
        std::string rest;  // after them
    } cases[] = {
        {"the delimiter line", "END\n", "after\n"},
        {"a line with a reference", "x $V y\n", "END\nafter\n"},
        {"two lines with references", "$V\n$V$V\n", "plain\nEND\nafter\n"},
        {"references in quotes", "'$V' \"$V\" it's $V\n", "END\nafter\n"},
        {"lines that only look like the delimiter", "END \n END\nENDX\nEN\n", "END\nafter\n"},
        {"a NUL byte in a line", std::string("a\0b $V\n", 7), "END\nafter\n"},
        {"a NUL byte in the delimiter line", std::string("EN\0D\n", 5), "after\n"},
        {"a last line without a line feed", "no line feed", ""},
    };
    const size_t block = ZU_READER_BLOCK_FIRST;

    for (const auto &c : cases) {
        for (size_t before = block - c.lines.size() - 2; before <= block + 2; before++) {
            SCOPED_TRACE(std::string(c.name) + ", from offset " + std::to_string(before));
            // lines of 64 bytes, the last one making up the offset
            std::string input;
            while (input.size() + 64 < before)
                input += std::string(63, 'a' + input.size() / 64 % 26) + "\n";
            input += std::string(before - input.size() - 1, 'z') + "\n";
            input += c.lines + c.rest;
            const LineByLine expected = line_by_line(data, input, "END");
            for (int seekable = 1; seekable >= 0; seekable--) {
                SCOPED_TRACE(seekable ? "file" : "pipe");
                int fd = -1;
                e_heredoc ended = e_heredoc::input_failed;
                std::string prompts;
                std::string left;
                {
                    StdinFrom in(data, seekable ? file_with(input) : pipe_with(input));
                    fd_capture::scratch out(1);
                    ended = zu_heredoc(data, "END", fd);
                    prompts = out.text();
                    zu_input_give_back(in.input);
                    left = fd_capture::drain(0);
                }
                ASSERT_EQ(ended, e_heredoc::ready);
                EXPECT_TRUE(fd_capture::drain(fd) == expected.body) << "the body came back changed";
                close(fd);
                EXPECT_EQ(prompts.size(), expected.prompts.size());
                EXPECT_EQ(prompts, expected.prompts);
                EXPECT_EQ(left, expected.left);
            }
        }
    }
}

// The delimiter is found wherever it stands in a long body, whatever the
// body's lines begin with, and a body that is drained is consumed exactly as
// one that is kept.
TEST_F(Heredoc, TheDelimiterIsFoundInAnyBody) {
    const struct {
        const char *name;
        std::string line; // the body's lines, over and over
        std::string stop;
    } cases[] = {
        {"lines that never hold its first byte", "a body line\n", "E"},
        {"lines that begin with its first byte", "Ex\n", "E"},
        {"lines full of its first byte", "EEEEEEEEEEEEEEE\n", "EE"},
        {"lines that end with it", "xE\n", "E"},
        {"short lines", "E\nx\n", "EOF"},
        {"the empty delimiter", "x\n", ""},
    };

    for (const auto &c : cases) {
        for (size_t size : {size_t{1000}, size_t{70000}, size_t{300000}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            std::string input;
            while (input.size() < size)
                input += c.line;
            input += c.stop + "\nafter\n";
            const LineByLine expected = line_by_line(data, input, c.stop);
            ASSERT_EQ(expected.left, "after\n") << "the case itself holds its delimiter";
            for (bool kept : {true, false}) {
                SCOPED_TRACE(kept ? "kept" : "drained");
                int fd = -1;
                e_heredoc ended = e_heredoc::ready;
                std::string prompts;
                std::string left;
                {
                    StdinFrom in(data, file_with(input));
                    fd_capture::scratch out(1);
                    if (kept)
                        ended = zu_heredoc(data, c.stop, fd);
                    else
                        EXPECT_FALSE(zu_heredoc_skip(in.input, &c.stop));
                    // (what is owed goes out with whatever comes next)
                    zu_write_owed();
                    prompts = out.text();
                    zu_input_give_back(in.input);
                    left = fd_capture::drain(0);
                }
                ASSERT_EQ(ended, e_heredoc::ready);
                if (kept) {
                    EXPECT_TRUE(fd_capture::drain(fd) == expected.body)
                        << "the body came back changed";
                    close(fd);
                }
                EXPECT_EQ(prompts.size(), expected.prompts.size());
                EXPECT_EQ(left, "after\n");
            }
        }
    }
}

// ------------------------------------- the here-documents of a line

// Input for a line's bodies: "body k" and the k-th delimiter for each, then
// the next command line.
std::string bodies_for(const std::vector<std::string> &stops) {
    std::string input;

    for (size_t k = 0; k < stops.size(); k++)
        input += "body " + std::to_string(k) + "\n" + stops[k] + "\n";
    return input + "next line\n";
}

struct StopsCase {
    const char *line;
    std::vector<std::string> stops;
};

// The delimiters of a plan's here-documents, in order.
std::vector<std::string> plan_stops(const t_plan &plan) {
    std::vector<std::string> stops;

    for (const t_piece &piece : plan.pieces)
        for (const t_redirection &r : piece.redirections)
            if (r.op == OP_HEREDOC)
                stops.push_back(r.target);
    return stops;
}

// A line's plan names its delimiters, and carrying it out takes exactly the
// bodies they name: nothing is left for the drain after the line.
TEST_F(Heredoc, TheParserTakesTheDelimitersOfThePlan) {
    add_sort(data.env, t_env{"TWO", std::string("a b"), true});
    const StopsCase cases[] = {
        {"echo << E", {"E"}},
        {"echo << A << B", {"A", "B"}},
        {"echo << << E", {"<<", "E"}},
        {"echo << > /dev/null", {">"}},
        {"echo<<E|echo<<F", {"E", "F"}},
        {"echo << 'A B' << \"C\"D", {"A B", "CD"}},
        {"echo << E'x'y", {"Exy"}},
        {"echo << $V", {"v"}},
        {"echo << $TWO", {"a"}},
        {"echo << $NOTSET E", {"E"}},
        {"echo << $NOTSET", {}},
        {"echo <<", {}},
        {"echo << | echo", {}},
        {"echo '<<' E \"<<\" F", {}},
        {"echo x<<y", {"y"}},
    };
    for (const StopsCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text(c.line);
        t_line line;
        ASSERT_EQ(zu_line_plan(data, text, line), 0);
        ASSERT_TRUE(line.plan);
        EXPECT_EQ(plan_stops(*line.plan), c.stops);
        std::string left;
        e_carried failed;
        {
            StdinFrom in(data, file_with(bodies_for(c.stops)));
            fd_capture::scratch out(1);
            failed = zu_cmds_parser(data, *line.plan);
            // nothing is left for the drain
            zu_heredoc_drain(in.input, line);
            zu_input_give_back(in.input);
            left = fd_capture::drain(0);
        }
        EXPECT_EQ(failed, e_carried::ready);
        EXPECT_EQ(left, "next line\n");
        for (t_cmd &cmd : data.cmds)
            zu_cmddel(cmd);
        data.cmds.clear();
    }
}

// The plan of a line is made without any input or output: here the plan of
// a here-document into a file, in an empty folder, with input waiting.
TEST(Plan, IsMadeWithoutReadingOrOpeningAnything) {
    test_support::in_temp_dir here{"korvat-plan"};
    t_data data = make_data();
    std::string text("cat <<E > out");
    t_line line;
    int rc;
    std::string left;
    {
        StdinFrom in(data, pipe_with("body\nE\n"));
        fd_capture::scratch out(1);
        rc = zu_line_plan(data, text, line);
        EXPECT_EQ(out.text(), "");
        left = fd_capture::drain(0);
    }
    ASSERT_EQ(rc, 0);
    DIR *dir = opendir(".");
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (struct dirent *entry = readdir(dir))
        entries += entry->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(entries, 0) << "the plan created a file";
    EXPECT_EQ(left, "body\nE\n") << "the plan read input";
    ASSERT_TRUE(line.plan);
    ASSERT_EQ(line.plan->pieces.size(), 1u);
    const t_piece &piece = line.plan->pieces[0];
    EXPECT_EQ(piece.words, std::vector<std::string>{"cat"});
    ASSERT_EQ(piece.redirections.size(), 2u);
    EXPECT_EQ(piece.redirections[0].op, OP_HEREDOC);
    EXPECT_EQ(piece.redirections[0].target, "E");
    EXPECT_EQ(piece.redirections[0].body, e_body::unread);
    EXPECT_EQ(piece.redirections[1].op, OP_OUT);
    EXPECT_EQ(piece.redirections[1].target, "out");
    EXPECT_EQ(plan_stops(*line.plan), std::vector<std::string>{"E"});
}

// A line that fails on its way leaves the bodies it did not reach to the
// drain, which takes them in order: the line's input is never run.
TEST_F(Heredoc, TheDrainTakesTheBodiesThatTheLineDidNotReach) {
    const struct {
        const char *line;
        const char *input;
        const char *prompts; // one "> " for each body line read
    } cases[] = {
        {"cat << A < missing << B", "a\nA\nb\nB\nnext line\n", "> > > > "},
        {"cat << A | cat < missing | cat << B << C", "a\nA\nb\nB\nC\nnext line\n", "> > > > > "},
        {"cat < missing << A", "a\nA\nnext line\n", "> > "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        test_support::in_temp_dir here{"korvat-drain"};
        std::string text(c.line);
        t_line line;
        std::string left;
        std::string prompts;
        e_carried failed;
        {
            StdinFrom in(data, file_with(c.input));
            fd_capture::scratch out(1);
            fd_capture::scratch err(2);
            ASSERT_EQ(zu_line_plan(data, text, line), 0);
            failed = zu_cmds_parser(data, *line.plan);
            zu_heredoc_drain(in.input, line);
            zu_write_owed();
            prompts = out.text();
            zu_input_give_back(in.input);
            left = fd_capture::drain(0);
        }
        EXPECT_EQ(failed, e_carried::failed);
        EXPECT_EQ(left, "next line\n");
        EXPECT_EQ(prompts, c.prompts);
        for (t_cmd &cmd : data.cmds)
            zu_cmddel(cmd);
        data.cmds.clear();
    }
}

// While alive, no descriptor can be made: the limit on descriptors is the
// lowest one free.
struct NoDescriptorLeft {
    struct rlimit saved {};

    NoDescriptorLeft() {
        getrlimit(RLIMIT_NOFILE, &saved);
        const int lowest = dup(0);
        close(lowest);
        struct rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &none);
    }
    NoDescriptorLeft(const NoDescriptorLeft &) = delete;
    NoDescriptorLeft &operator=(const NoDescriptorLeft &) = delete;
    ~NoDescriptorLeft() { setrlimit(RLIMIT_NOFILE, &saved); }
};

// Carrying a plan out writes no exit code of its own: a piece that fails
// says how, and only a target's probe has set one (1). A body that cannot
// be stored is read to its delimiter and named, and its outcome is the one
// that makes the driver fail the line with 1; input that cannot be read
// fails the line silently. The failed piece leaves no record behind.
TEST_F(Heredoc, CarryingOutSaysHowAPieceFailed) {
    const struct {
        const char *what;
        const char *line;
        bool no_descriptor; // none can be made while the plan is carried out
        bool unreadable;    // standard input is a directory
        e_carried carried;
        int exit_code;
        const char *err;
    } cases[] = {
        {"a body that cannot be stored", "echo << E", true, false, e_carried::body_not_stored, 7,
         "korvat: here-document: Too many open files\n"},
        {"input that cannot be read", "echo << E", false, true, e_carried::failed, 7, ""},
        {"a target that cannot be used", "echo < missing << E", false, false, e_carried::failed, 1,
         "korvat: missing: No such file or directory\n"},
        {"every body stored", "echo << E", false, false, e_carried::ready, 7, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::in_temp_dir here{"korvat-carry"};
        t_data fresh = make_data();
        std::string text(c.line);
        t_line line;
        ASSERT_EQ(zu_line_plan(fresh, text, line), 0);
        e_carried carried;
        std::string err;
        std::string left;
        {
            StdinFrom in(fresh, c.unreadable ? open(".", O_RDONLY | O_DIRECTORY)
                                             : file_with("body\nE\nnext line\n"));
            fd_capture::scratch out(1);
            fd_capture::scratch errs(2);
            {
                std::optional<NoDescriptorLeft> none;
                if (c.no_descriptor)
                    none.emplace();
                carried = zu_cmds_parser(fresh, *line.plan);
            }
            zu_heredoc_drain(in.input, line);
            err = errs.text();
            zu_input_give_back(in.input);
            if (!c.unreadable)
                left = fd_capture::drain(0);
        }
        EXPECT_EQ(carried, c.carried);
        EXPECT_EQ(fresh.exit_code, c.exit_code);
        EXPECT_EQ(err, c.err);
        if (!c.unreadable) {
            EXPECT_EQ(left, "next line\n") << "the body is read to its delimiter";
        }
        EXPECT_EQ(fresh.cmds.size(), c.carried == e_carried::ready ? 1u : 0u);
        for (t_cmd &cmd : fresh.cmds)
            zu_cmddel(cmd);
    }
}

struct DrainCase {
    const char *line;
    const char *input;
    const char *left;
    const char *prompts; // one "> " for each read
};

// After a line that never ran, or ran without reaching its here-documents:
// every body is read and dropped, up to its delimiter or the end of input.
TEST_F(Heredoc, TheBodiesOfALineThatWasNotParsedAreTaken) {
    const DrainCase cases[] = {
        // rejected lines, their delimiters from the raw text
        {"cat << E | | wc", "echo BODY\nE\nnext\n", "next\n", "> > "},
        {"cat << E >>> f", "echo BODY\nE\nnext\n", "next\n", "> > "},
        {"cat<<A<<B||x", "a\nA\nb\nB\nnext\n", "next\n", "> > > > "},
        // a quote left open ends at the end of the line
        {"cat <<'EOF > out.sh", "echo BODY\nEOF\nEOF > out.sh\nnext\n", "next\n", "> > > "},
        {"cat << \"E ", "E\nE \nnext\n", "next\n", "> > "},
        // nothing is expanded
        {"cat << $V | |", "v a l\n$V\nnext\n", "next\n", "> > "},
        // no here-document: nothing is taken
        {"cat <<< x", "next\n", "next\n", ""},
        {"cat << | |", "next\n", "next\n", ""},
        {"echo '<<' E |", "next\n", "next\n", ""},
        // a delimiter that never comes: all the rest is the body
        {"cat << STOP | |", "echo BODY\nstop\n", "", "> > > "},
    };
    for (const DrainCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text(c.line);
        t_line line;
        std::string left;
        std::string prompts;
        {
            StdinFrom in(data, file_with(c.input));
            fd_capture::scratch out(1);
            fd_capture::scratch err(2);
            EXPECT_EQ(zu_line_plan(data, text, line), 1) << "the line is rejected";
            EXPECT_FALSE(line.plan);
            zu_heredoc_drain(in.input, line);
            // the prompts stay owed until korvat's next step, which pays them
            zu_write_owed();
            prompts = out.text();
            zu_input_give_back(in.input);
            left = fd_capture::drain(0);
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(prompts, c.prompts);
    }
}

// A body given up by a Ctrl-C gives up the line's later bodies too: the
// drain reads nothing after it, and nothing of what was read before.
TEST_F(Heredoc, TheDrainStopsAtABodyGivenUp) {
    const struct {
        e_body first;
        e_body second;
        const char *left;
    } cases[] = {
        {e_body::given_up, e_body::unread, "b\nB\nnext\n"},
        {e_body::read, e_body::given_up, "b\nB\nnext\n"},
        {e_body::read, e_body::unread, "next\n"},
    };
    for (const auto &c : cases) {
        t_line line;
        line.plan.emplace();
        line.plan->pieces.resize(2);
        line.plan->pieces[0].redirections.push_back({OP_HEREDOC, "A", c.first});
        line.plan->pieces[1].redirections.push_back({OP_HEREDOC, "B", c.second});
        std::string left;
        {
            StdinFrom in(data, file_with("b\nB\nnext\n"));
            fd_capture::scratch out(1);
            zu_heredoc_drain(in.input, line);
            zu_input_give_back(in.input);
            left = fd_capture::drain(0);
        }
        EXPECT_EQ(left, c.left);
    }
}

// A line that could not be held: the rest of the input is its body.
TEST_F(Heredoc, ALineNobodyKnowsTakesTheRestOfTheInput) {
    std::string left;
    {
        StdinFrom in(data, file_with("echo BODY\nE\nnext\n"));
        fd_capture::scratch out(1);
        t_line unknown;
        zu_heredoc_drain(in.input, unknown);
        zu_input_give_back(in.input);
        left = fd_capture::drain(0);
    }
    EXPECT_EQ(left, "");
}

} // namespace
