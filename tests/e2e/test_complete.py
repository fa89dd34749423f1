"""Tab completion at the prompt. File names: the completed word reads back
as the name it completes (double quotes, single quotes for a part holding
`"` or `$`, the quote closed once the name is whole), the word completed is
the one korvat reads (a backslash quotes nothing), a completed line is one
line, a leading ~ becomes the home folder's path, and completing leaks
nothing. A command's first word completes the builtins and the programs
korvat would run through PATH, and $ a variable's name from korvat's own
list."""
import os
import shutil
import sys
import unittest

import pexpect

from harness import KORVAT, OwnUser, Session, TempDir, base_env, default_signals

LEAK_MARKS = (b"LeakSanitizer", b"AddressSanitizer", b"runtime error:")
# a key typed after a Tab to see that the Tab is over, and the key that
# takes it away again
MARK = "Z"
BACKSPACE = "\x7f"


def lay_out(tmp, names):
    """Files hold their own name and a line feed; a name ending in / is a folder."""
    for name in names:
        path = os.path.join(tmp, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(name + "\n")


def complete_and_run(test, cases, whole_line):
    """Each case (files laid out, what is typed before Tab, the line shown
    after it, what the line prints) in a session of its own: Tab shows the
    line (with `whole_line`, as the whole screen line), and Enter runs it,
    printing what the case says, with status 0."""
    for names, typed, shown, printed in cases:
        with test.subTest(names=names, typed=typed), TempDir() as tmp, \
                Session(cwd=tmp) as sh:
            lay_out(tmp, names)
            sh.send(typed + "\t")
            sh.expect_screen(sh.prompt.decode() + shown)
            if whole_line:
                test.assertEqual(sh.screen_line(), (sh.prompt.decode() + shown).encode())
            sh.send("\r")
            out = sh.expect_prompt().replace(b"\r\n", b"\n")
            test.assertTrue(out.endswith(b"\n" + printed.encode()), out)
            test.assertEqual(sh.run("echo $?"), b"0\n")


def programs(folder, names, mode=0o755):
    """Programs in `folder` (made if need be) that print their name and
    folder; `mode` 0o644 makes plain files of them."""
    os.makedirs(folder, exist_ok=True)
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho '%s' from %s\n" % (name.replace("\n", " "),
                                                       os.path.basename(folder)))
        os.chmod(path, mode)


def path_fixture(tmp):
    """Two PATH folders, first and second, and the folder `work` to stand
    in; returns (PATH, work)."""
    first, second, work = (os.path.join(tmp, name) for name in ("first", "second", "work"))
    programs(first, ["kvzqa1", "kvzqa2", "kvzsame", "kvzdir", "trkvz", "kvzmy prog", "kvznl\nx"])
    programs(first, ["kvzqa3", "kvzlate"], mode=0o644)
    os.makedirs(os.path.join(first, "kvzqa4"))
    os.symlink(sys.executable, os.path.join(first, "python3"))
    for name in ("tr", "cat"):
        os.symlink(shutil.which(name), os.path.join(first, name))
    programs(second, ["kvzsame", "kvzlate"])
    lay_out(work, ["kvzqa1.txt", "trfile.txt", "kvzdir/"])
    return first + ":" + second, work


def listed(sh, typed):
    """Types `typed`, Tab Tab and a mark, and returns the names that the
    Tabs listed, sorted: the lines between the typed line and the prompt
    drawn again, which the mark follows once the listing is out (`typed`
    must be what the first Tab leaves)."""
    start = len(sh.child.shown())
    sh.send(typed + "\t\tZ")
    sh.expect_screen(sh.prompt.decode() + typed + "Z")
    shown = sh.child.shown()[start:]
    if sh.prompt not in shown:
        return []
    lines = shown[:shown.rindex(sh.prompt)].split(b"\r\n")
    return sorted(name.decode() for line in lines[1:-1] for name in line.split())


class CommandNames(unittest.TestCase):
    """A command's first word, at the start of the line or after a |,
    completes the builtins and the programs that korvat would run: the
    executable regular files of PATH, the first folder where a name may be
    executed winning. A later word, or a redirection's target, completes
    file names."""

    # what is typed before Tab, the line after Tab, what is typed then, and
    # the end of what the line prints when it runs (None: it writes x into
    # kvzqa1.txt)
    CASES = [
        ("pyth", "python3 ", "-c 'print(6*7)'", "42\n"),
        ("ech", "echo ", "hi", "hi\n"),
        ("echo x | trk", "echo x | trkvz ", "", "trkvz from first\n"),
        ("echo x |kvzsa", "echo x |kvzsame ", "", "kvzsame from first\n"),
        # the first folder's is not executable: the second's runs
        ("kvzla", "kvzlate ", "", "kvzlate from second\n"),
        ("kvzm", '"kvzmy prog" ', "", "kvzmy prog from first\n"),
        ('"kvzm', '"kvzmy prog" ', "", "kvzmy prog from first\n"),
        # a redirection's target is a file, and after it the command is named
        ("cat < kvzq", "cat < kvzqa1.txt ", "", "kvzqa1.txt\n"),
        ("echo x >kvzq", "echo x >kvzqa1.txt ", "", None),
        ("< kvzqa1.txt kvzsa", "< kvzqa1.txt kvzsame ", "", "kvzsame from first\n"),
        ("echo kvzq", "echo kvzqa1.txt ", "", "kvzqa1.txt\n"),
        # a folder of the current directory with a program's name is not it
        ("kvzdi", "kvzdir ", "", "kvzdir from first\n"),
    ]

    def test_the_first_word_completes_a_command(self):
        for typed, shown, then, printed in self.CASES:
            with self.subTest(typed=typed), TempDir() as tmp:
                path, work = path_fixture(tmp)
                with Session(cwd=work, env=base_env(PATH=path)) as sh:
                    sh.send(typed + "\t")
                    sh.expect_screen(sh.prompt.decode() + shown)
                    sh.send(then + "\r")
                    out = sh.expect_prompt().replace(b"\r\n", b"\n")
                    if printed is None:
                        with open(os.path.join(work, "kvzqa1.txt")) as f:
                            self.assertEqual(f.read(), "x\n")
                    else:
                        self.assertTrue(out.endswith(b"\n" + printed.encode()), out)

    def test_tab_tab_lists_the_commands(self):
        """The listing holds the programs korvat would run and nothing else:
        no plain file, folder or name with a line feed of PATH, no file of
        the current directory, each name once."""
        # what is typed before Tab Tab, the names listed
        cases = [
            ("kvzqa", ["kvzqa1", "kvzqa2"]),
            ("echo x | tr", ["tr", "trkvz"]),
            # kvzsame is in both folders
            ("kvzs", ["kvzsame", "kvzsolo"]),
        ]
        for typed, names in cases:
            with self.subTest(typed=typed), TempDir() as tmp:
                path, work = path_fixture(tmp)
                programs(os.path.join(tmp, "second"), ["kvzsolo"])
                with Session(cwd=work, env=base_env(PATH=path)) as sh:
                    self.assertEqual(listed(sh, typed), names)

    def test_what_is_not_run_is_not_offered(self):
        """Tab Tab lists nothing and leaves the word as it is: for a name
        holding a line feed, and, without PATH (in korvat's list or at
        start-up), for every program; the builtins are still there."""
        env_without = base_env()
        del env_without["PATH"]
        # whether PATH is there at start-up, the lines run first, what is
        # typed before Tab
        cases = [
            (True, [], "kvzn"),
            (True, ["unset PATH"], "kvzq"),
            (False, [], "kvzq"),
            (False, [], "pyth"),
        ]
        for with_path, lines, typed in cases:
            with self.subTest(with_path=with_path, lines=lines, typed=typed), \
                    TempDir() as tmp:
                path, work = path_fixture(tmp)
                env = base_env(PATH=path) if with_path else env_without
                with Session(cwd=work, env=env) as sh:
                    for line in lines:
                        sh.run(line)
                    self.assertEqual(listed(sh, typed), [])
                    sh.send("\x03")
                    sh.expect_screen(sh.prompt)
                    sh.send("ech\t")
                    sh.expect_screen(sh.prompt + b"echo ")

    def test_folders_that_cannot_be_read_are_passed_over(self):
        """PATH pieces that are missing, not folders or not readable by the
        user take nothing away from the others (as a user of its own, for
        whom a folder of mode 0 is unreadable)."""
        with OwnUser() as user, TempDir() as tmp, TempDir() as bindir:
            path, work = path_fixture(tmp)
            os.chmod(tmp, 0o755)
            binary = user.copy_of(KORVAT, bindir)
            shut = os.path.join(tmp, "shut")
            programs(shut, ["kvzqa9"])
            os.chmod(shut, 0)
            pieces = [os.path.join(tmp, "missing"), os.path.join(tmp, "first", "kvzqa1"), shut,
                      path]
            env = base_env(PATH=":".join(pieces), HOME=work)

            def as_own_user():
                default_signals()
                user.become()
            with Session(cwd=work, env=env, preexec_fn=as_own_user, binary=binary) as sh:
                self.assertEqual(listed(sh, "kvzqa"), ["kvzqa1", "kvzqa2"])


class VariableNames(unittest.TestCase):
    """A word that begins with $ completes the names of korvat's variables,
    as they are now: set by export, gone after unset; when none matches,
    and inside single quotes, where a $ is itself, it completes file
    names."""

    # the lines run first, what is typed before Tab, the line after it; the
    # current folder holds a file named $KVZVAR.txt
    CASES = [
        ([], "echo $KVZVA", "echo $KVZVAR "),
        ([], 'echo "$KVZVA', 'echo "$KVZVAR" '),
        ([], "$KVZVA", "$KVZVAR "),
        (["export KVZNEW=new"], "echo $KVZN", "echo $KVZNEW "),
        (["unset KVZVAR"], "echo $KVZVA", "echo '$KVZVAR.txt' "),
        ([], "echo '$KVZVA", "echo '$KVZVAR.txt' "),
    ]

    def test_dollar_completes_a_variable_name(self):
        for lines, typed, shown in self.CASES:
            with self.subTest(lines=lines, typed=typed), TempDir() as tmp, \
                    Session(cwd=tmp, env=base_env(KVZVAR="val")) as sh:
                lay_out(tmp, ["$KVZVAR.txt"])
                for line in lines:
                    sh.run(line)
                sh.send(typed + "\t")
                sh.expect_screen(sh.prompt.decode() + shown)

    def test_tab_tab_lists_the_names(self):
        with TempDir() as tmp, Session(cwd=tmp, env=base_env(KVZVA1="1", KVZVA2="2")) as sh:
            self.assertEqual(listed(sh, "echo $KVZVA"), ["$KVZVA1", "$KVZVA2"])

class QuotedNames(unittest.TestCase):
    # files laid out, what is typed before Tab, the line shown after it, and
    # what the line prints when it runs
    CASES = [
        (["my file.txt"], "cat my", 'cat "my file.txt" ', "my file.txt\n"),
        (["my dir/"], "echo my", 'echo "my dir"/', "my dir/\n"),
        (['say "hi".txt'], "cat say", "cat 'say \"hi\".txt' ", 'say "hi".txt\n'),
        (["bob's notes"], "cat bob", "cat \"bob's notes\" ", "bob's notes\n"),
        (["a$b"], "cat a", "cat 'a$b' ", "a$b\n"),
        (["x|y<z>"], "cat x", 'cat "x|y<z>" ', "x|y<z>\n"),
        # a control byte goes in inside quotes (readline shows it as ^A)
        (["a\x01b"], "cat a", 'cat "a^Ab" ', "a\x01b\n"),
        (["it's \"x\""], "cat it", "cat \"it's \"'\"x\"' ", "it's \"x\"\n"),
        (["plain.txt"], "cat pl", "cat plain.txt ", "plain.txt\n"),
        # a quote typed before the Tab is kept, and closed
        (["my file.txt"], 'cat "my f', 'cat "my file.txt" ', "my file.txt\n"),
        (["my file.txt"], "cat 'my f", "cat 'my file.txt' ", "my file.txt\n"),
        (["plain/"], 'echo "pl', 'echo "plain"/', "plain/\n"),
        (['say "hi".txt'], 'cat "say', "cat \"say \"'\"hi\".txt' ", 'say "hi".txt\n'),
        # the other quote typed inside the open one is part of the name
        (["bob's notes", "bobcat"], "cat \"bob'", "cat \"bob's notes\" ", "bob's notes\n"),
        # into a folder completed before
        (["my dir/inner file"], 'cat "my dir"/in', 'cat "my dir/inner file" ',
         "my dir/inner file\n"),
        (["my dir/inner file"], "cat 'my dir/in", "cat 'my dir/inner file' ",
         "my dir/inner file\n"),
    ]

    def test_the_completed_word_reads_back_as_the_name(self):
        complete_and_run(self, self.CASES, whole_line=True)

    def test_a_common_part_stays_open_until_the_name_is_whole(self):
        """Several matches: the common part goes in with its quote open, so
        that typing on and Tab again complete inside that quote."""
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            lay_out(tmp, ["my file1", "my file2"])
            sh.send("cat my\t")
            sh.expect_screen(sh.prompt + b'cat "my file')
            self.assertEqual(sh.screen_line(), sh.prompt + b'cat "my file')
            sh.send("2\t")
            sh.expect_screen(sh.prompt + b'cat "my file2" ')
            self.assertEqual(sh.screen_line(), sh.prompt + b'cat "my file2" ')
            sh.send("\r")
            self.assertTrue(sh.expect_prompt().endswith(b"my file2\r\n"))


class NoEscapes(unittest.TestCase):
    """korvat's lines have no backslash escapes: a quote after a backslash
    opens or closes like any other, for the completion as for the syntax
    check, and the completed line runs."""

    # files laid out, what is typed before Tab, the line shown after it, and
    # what the line prints when it runs
    CASES = [
        # the quote after the backslash closes: the word is a fresh one
        (["my file.txt"], 'echo "a\\" my', 'echo "a\\" "my file.txt" ', "a\\ my file.txt\n"),
        (["my file.txt"], "echo \"x\\\" 'my f", "echo \"x\\\" 'my file.txt' ",
         "x\\ my file.txt\n"),
        # a quote typed at the start of the word is kept
        (["plain.txt"], 'echo a\\b "pl', 'echo a\\b "plain.txt" ', "a\\b plain.txt\n"),
        # the quote after the backslash opens
        (["\\my file"], 'echo \\"my f', 'echo "\\my file" ', "\\my file\n"),
    ]

    def test_a_quote_after_a_backslash_is_a_quote(self):
        complete_and_run(self, self.CASES, whole_line=False)


class OneLine(unittest.TestCase):
    """A line readline hands over is one line: completion never puts a line
    feed into it (a name holding one is not offered, since no quote keeps
    it from ending the line), and a line feed typed into it ends no line.
    Only a paste is cut into lines. Each case would make the file RAN if a
    line feed in it ended a line."""

    # files laid out, what is typed before Tab, the line shown after it;
    # mark (in PATH) makes the file RAN
    COMPLETIONS = [
        (["notes\nmark"], "cat no", "cat no"),
        (["notes\ntouch RAN\nx"], 'cat "no', 'cat "no'),
        (["notes\nmark", "notes.txt"], "cat no", "cat notes.txt "),
    ]

    def test_a_name_with_a_line_feed_is_not_offered(self):
        for names, typed, shown in self.COMPLETIONS:
            with self.subTest(names=names, typed=typed), TempDir() as tmp:
                lay_out(tmp, names)
                with open(os.path.join(tmp, "mark"), "w") as f:
                    f.write("#!/bin/sh\ntouch RAN\n")
                os.chmod(os.path.join(tmp, "mark"), 0o755)
                env = base_env(PATH=tmp + ":" + base_env()["PATH"])
                with Session(cwd=tmp, env=env) as sh:
                    # a key typed after the Tab is read after it: once the
                    # line shows it right after what was shown, the Tab put
                    # nothing more in
                    sh.send(typed + "\t" + MARK)
                    sh.expect_screen(sh.prompt.decode() + shown + MARK)
                    sh.send(BACKSPACE)
                    line = (sh.prompt.decode() + shown).encode()
                    # (the mark's cell is cleared with a blank)
                    sh.expect_screen(lambda drawn: drawn.rstrip(b" ") == line.rstrip(b" "),
                                     "the line without the mark")
                    sh.send("\r")
                    sh.expect_prompt()
                    sh.run("echo done")
                self.assertFalse(os.path.exists(os.path.join(tmp, "RAN")))

    # keys, whether the line was cut at its line feed
    TYPED = [
        # a quoted line feed (Ctrl-V Ctrl-J) is a byte of the line
        ("echo one\x16\ntouch RAN\r", False),
        ("echo one\x16\ntouch RAN\x16\n\r", False),
        # a bracketed paste of two lines is two lines
        ("\x1b[200~echo one\ntouch RAN\n\x1b[201~\r", True),
        # pasted text beside a quoted line feed leaves that one a byte
        ("echo one\x16\ntouch RAN\x1b[200~ c\x1b[201~\r", False),
        ("echo one\x16\ntouch RAN\x1b[200~\necho two\n\x1b[201~\r", False),
        # the pasted line feed still ends its line after text typed before it
        ("\x1b[200~echo one\ntouch RAN\x1b[201~\x01echo x \r", True),
        # and after a walk to the line before and back
        ("echo before\r\x1b[200~echo one\ntouch RAN\x1b[201~\x1b[A\x1b[B\r", True),
    ]

    def test_a_line_feed_ends_a_line_only_in_a_paste(self):
        for keys, cut in self.TYPED:
            with self.subTest(keys=keys), TempDir() as tmp, \
                    Session(cwd=tmp, env=base_env(TERM="xterm")) as sh:
                sh.send(keys)
                # typed ahead: runs after what the keys gave; the quotes
                # keep its echo from looking like its output
                sh.sendline('echo M""ARK')
                sh.expect_str("MARK\r\n")
                sh.expect_prompt()
                self.assertEqual(os.path.exists(os.path.join(tmp, "RAN")), cut)


class HomeFolder(unittest.TestCase):
    """korvat has no ~: a word that begins with it completes to the path of
    the home folder, so that the line names the file as it stands."""

    # the home folder (in the scratch folder), what is typed after "cat ",
    # what replaces it after Tab
    CASES = [
        ("home", "~/.no", "{home}/.notes "),
        ("home", '"~/.no', '"{home}/.notes" '),
        ("my home", "~/.no", '"{home}/.notes" '),
        ("home", "~", "{home}/"),
    ]

    def test_the_home_folder_goes_into_the_line(self):
        for folder, typed, shown in self.CASES:
            with self.subTest(home=folder, typed=typed), TempDir() as tmp:
                home = os.path.join(tmp, folder)
                lay_out(home, [".notes"])
                with Session(cwd=tmp, env=base_env(HOME=home)) as sh:
                    sh.send("cat " + typed + "\t")
                    expected = sh.prompt.decode() + "cat " + shown.format(home=home)
                    sh.expect_screen(expected)
                    self.assertEqual(sh.screen_line(), expected.encode())
                    if shown.endswith(" "):
                        sh.send("\r")
                        out = sh.expect_prompt().replace(b"\r\n", b"\n")
                        self.assertTrue(out.endswith(b"\n.notes\n"), out)


class NothingLeaks(unittest.TestCase):
    def test_listing_the_matches_inside_a_quote(self):
        """Tab Tab inside an open quote lists the matches; korvat then ends
        cleanly (under the sanitizers: with no leak report)."""
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            lay_out(tmp, ["my file1", "my file2", "other"])
            for typed in ('cat "', 'cat "my', "cat 'my f", "cat my"):
                with self.subTest(typed=typed):
                    sh.send(typed + "\t\t\t")
                    sh.expect_str("my file1")
                    self.assertIn(b"my file1", sh.child.shown())
                    sh.send("\x15")
            sh.sendline("exit 0")
            sh.child.expect(pexpect.EOF)
            sh.child.close()
            shown = sh.child.shown()
            for mark in LEAK_MARKS:
                self.assertNotIn(mark, shown)
            self.assertEqual(sh.child.exitstatus, 0)


if __name__ == "__main__":
    unittest.main()
