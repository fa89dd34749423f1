"""Commands end to end: programs, builtins, pipelines, exit codes, exit."""
import os
import resource
import unittest

from harness import (Session, TempDir, assert_terminal_fds, base_env, fd_list, helper_command,
                     run_piped, read, until)


class Pipelines(unittest.TestCase):
    def test_programs_and_builtins_in_pipelines(self):
        cases = [
            ("echo hi | cat", b"hi\n"),
            ("printf 'b\\na\\nc\\n' | sort | head -2", b"a\nb\n"),
            ("echo one two | wc -w", b"2\n"),
            ("pwd | cat", None),  # the directory, checked below
            ("yes | head -1", b"y\n"),
            ("cat /dev/null | echo direct", b"direct\n"),
        ]
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            for line, expected in cases:
                with self.subTest(line):
                    out = sh.run(line)
                    self.assertEqual(out, expected if expected is not None
                                     else tmp.encode() + b"\n", line)

    def test_builtins_keep_their_effect_inside_a_pipeline(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.run("export KV_A=1 | cat")
            self.assertEqual(sh.run("/usr/bin/env | grep ^KV_A="), b"KV_A=1\n")
            os.mkdir(os.path.join(tmp, "sub"))
            sh.run("cd sub | cat", cwd=os.path.join(tmp, "sub"))
            self.assertEqual(sh.run("pwd"), os.path.join(tmp, "sub").encode() + b"\n")

    def test_not_found_in_the_middle_is_reported_and_its_neighbours_run(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            out = sh.run("echo hi | kv_nosuch | wc -c")
            self.assertIn(b"korvat: kv_nosuch: command not found\n", out)
            self.assertTrue(out.endswith(b"0\n"), out)

    def test_each_piece_finds_its_program_as_the_line_stands(self):
        """Pieces that name one program all run it; a name not found is
        reported for each piece that names it; what is put into PATH or
        taken from it between lines counts for the next line."""
        with TempDir() as tmp:
            bin_dir = os.path.join(tmp, "bin")
            os.mkdir(bin_dir)
            tool = os.path.join(bin_dir, "kv_tool")
            script = ("echo one | kv_tool | kv_tool\n"
                      "/bin/cp /bin/cat %s\n"
                      "echo two | kv_tool | kv_tool | kv_tool\n"
                      "/bin/rm %s\n"
                      "echo three | kv_tool | cat\n"
                      "echo $?\n" % (tool, tool))
            env = base_env(PATH="%s:/usr/bin:/bin" % bin_dir)
            res = run_piped(script, cwd=tmp, env=env)
            out = res.stdout.decode()
            self.assertIn("echo two | kv_tool | kv_tool | kv_tool\ntwo\n", out)
            self.assertNotIn("one\n", out.replace("echo one", ""))
            self.assertNotIn("three\n", out.replace("echo three", ""))
            self.assertIn("$ echo $?\n0\n", out)
            self.assertEqual(res.stderr, b"korvat: kv_tool: command not found\n" * 3)

    def test_started_programs_hold_only_0_1_2(self):
        fds = helper_command("print_fds")
        lines = [fds, "echo x | %s" % fds, "%s | cat" % fds, "export | %s" % fds,
                 "%s | cat | cat" % fds, "cat /dev/null | %s | cat" % fds]
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            for line in lines:
                with self.subTest(line):
                    self.assertEqual(fd_list(sh.run(line)), [0, 1, 2], line)
            assert_terminal_fds(self, sh.child.pid)

    def test_large_builtin_output_into_a_pipe_arrives_whole(self):
        env = base_env()
        for i in range(3000):
            env["KV_%04d" % i] = "v" * 1000
        expected_export = sum(len('declare -x %s="%s"\n' % kv) for kv in env.items())
        expected_env = sum(len("%s=%s\n" % kv) for kv in env.items())
        def big_stack():  # room for a 3 MB environment in every exec
            resource.setrlimit(resource.RLIMIT_STACK, (64 << 20, 64 << 20))
        with TempDir() as tmp:
            res = run_piped("export | wc -c > a\nenv | cat | wc -c > b\n", cwd=tmp, env=env,
                            preexec_fn=big_stack)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertEqual(int(read(os.path.join(tmp, "a"))), expected_export)
            self.assertEqual(int(read(os.path.join(tmp, "b"))), expected_env)
            # a reader that stops early ends the writer too
            res = run_piped("export | head -c 10 > c\n", cwd=tmp, env=env, preexec_fn=big_stack)
            self.assertEqual(read(os.path.join(tmp, "c")), b"declare -x")


class ExitCodes(unittest.TestCase):
    def test_exit_code_of_a_line(self):
        with TempDir() as tmp:
            noexec = os.path.join(tmp, "noexec")
            with open(noexec, "w") as f:
                f.write("#!/bin/sh\n")
            cases = [
                ("true", "0"),
                ("false", "1"),
                ("false | echo hi", "1"),
                ("echo hi | pwd", "0"),
                ("kv_nosuch", "127"),
                ("echo hi | kv_nosuch", "127"),
                ("kv_nosuch | true", "0"),
                ("./kv_nothing", "127"),
                (noexec, "126"),
                ("/bin/sh -c 'exit 7'", "7"),
                ("/bin/sh -c 'kill -TERM $$'", "143"),
                ("/", "126"),
            ]
            with Session(cwd=tmp) as sh:
                for line, code in cases:
                    with self.subTest(line):
                        sh.run(line)
                        self.assertEqual(sh.run("echo $?"), code.encode() + b"\n", line)

    def test_messages_of_programs_that_cannot_run(self):
        with TempDir() as tmp:
            noexec = os.path.join(tmp, "noexec")
            with open(noexec, "w") as f:
                f.write("x\n")
            os.chmod(noexec, 0o644)
            script = "kv_nosuch\n./kv_nothing\n%s\n/\n" % noexec
            res = run_piped(script, cwd=tmp)
            self.assertEqual(res.stderr,
                             b"korvat: kv_nosuch: command not found\n"
                             b"korvat: ./kv_nothing bash: No such file or directery\n"
                             b"korvat: " + noexec.encode() + b": permission denied\n"
                             b"korvat: permission denied: /\n")
            self.assertEqual(res.returncode, 126)

    def test_path_unset(self):
        with TempDir() as tmp:
            res = run_piped("unset PATH\nls\n", cwd=tmp)
            self.assertEqual(res.stderr, b"korvat: ls: command not found\n")
            self.assertEqual(res.returncode, 127)

    def test_failed_exec_child_runs_nothing_further(self):
        with TempDir() as tmp:
            res = run_piped("/ | cat\necho after > f\n", cwd=tmp)
            self.assertEqual(res.stderr, b"korvat: permission denied: /\n")
            self.assertEqual(read(os.path.join(tmp, "f")), b"after\n")


class Exit(unittest.TestCase):
    def test_exit_forms_and_process_status(self):
        cases = [
            ("exit", 0, b"exit\n", b""),
            ("exit 3", 3, b"exit\n", b""),
            ("exit 256", 0, b"exit\n", b""),
            ("exit -1", 255, b"exit\n", b""),
            ("exit -300", 212, b"exit\n", b""),
            ("exit abc 5", 1, b"", b"korvat: exit abc: numeric argument required"),
            ("exit 5 abc", 1, b"", b"korvat: exit too many arguments"),
            ("exit 99999999999", 2, b"", b"korvat: exit 99999999999: numeric argument required"),
            ('exit ""', 1, b"", b"korvat: exit : numeric argument required"),
            ("exit 4 | cat", 4, b"exit\n", b""),
            ("echo hi > /dev/null | exit 6", 6, b"exit\n", b""),
        ]
        for line, status, out, err in cases:
            with self.subTest(line), TempDir() as tmp:
                res = run_piped("false\n" + line + "\necho never > f\n", cwd=tmp)
                self.assertEqual(res.returncode, status, line)
                self.assertTrue(res.stdout.endswith(out), (line, res.stdout))
                self.assertEqual(res.stderr, err, line)
                self.assertFalse(os.path.exists(os.path.join(tmp, "f")), line)

    def test_exit_does_not_wait_for_a_running_program(self):
        with TempDir() as tmp, Session(cwd=tmp) as sh:
            sh.sendline("sleep 30 | exit 3")
            sh.child.expect_exact(b"exit\r\n")
            # sleep still holds the terminal, so watch korvat itself end
            until("korvat to end", lambda: not sh.child.isalive())
            self.assertEqual(sh.child.exitstatus, 3)

    def test_cat_then_exit(self):
        with TempDir() as tmp:
            res = run_piped("cat | exit 4\necho after > f\n", cwd=tmp)
            self.assertEqual(res.returncode, 4)
            self.assertFalse(os.path.exists(os.path.join(tmp, "f")))


if __name__ == "__main__":
    unittest.main()
