"""Installation, uninstallation, the manual page, the Debian package, and a
configure without the test tools.

The build folder under test is the one that holds KORVAT_BIN. Installs go
into a temporary DESTDIR only; the build folder's install manifests are put
back as they were, so a real `make install` can still be undone.
"""
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

import harness

BUILD = os.path.dirname(os.path.abspath(harness.KORVAT))
MANUAL = os.path.join(harness.ROOT, "docs", "korvat.1")
MANIFESTS = ("install_manifest.txt", "install_manifest_korvat.txt",
             "install_manifest_debian.txt")
# What an install puts under the prefix; the manual page may be compressed.
EXPECTED = {"bin/korvat", "share/man/man1/korvat.1", "share/doc/korvat/copyright"}
# The hardening features of a Debian package, as the build names them.
HARDENING = {"pie", "relro", "bindnow", "stackprotector", "fortify"}


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise unittest.SkipTest(f"{name} is not installed")
    return path


def run(cmd, **kwargs):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, **kwargs)


def cache_entries():
    """The entries of the build folder's CMakeCache.txt, name: value."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        return dict(re.findall(r"^([\w-]+):\w+=(.*)$", cache.read(), re.M))


def project_version():
    return cache_entries()["CMAKE_PROJECT_VERSION"]


def hardening_expected():
    """The hardening features that the build applied, and whether the build
    is one that must have all of them: hardened, not a sanitizer, fuzz or
    Debug build, and configured without flags of its own."""
    cache = cache_entries()
    applied = set(filter(None, cache.get("KORVAT_HARDENED_WITH", "").split(";")))
    plain = (cache.get("KORVAT_HARDENING", "ON") == "ON"
             and cache.get("KORVAT_SANITIZE", "OFF") == "OFF"
             and cache.get("KORVAT_FUZZ", "OFF") == "OFF"
             and cache.get("CMAKE_BUILD_TYPE") != "Debug"
             and not any(cache.get(name, "").strip() for name in
                         ("CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS", "KORVAT_CPPFLAGS")))
    return applied, plain


def hardening_seen(binary):
    """The hardening features that an ELF program shows: PIE (a DYN file
    flagged PIE), relro (a GNU_RELRO segment), bind-now (BIND_NOW or the NOW
    flag), the stack protector (__stack_chk_fail) and fortify (a checked
    function of the C library, __*_chk, besides that one)."""
    readelf = tool("readelf")

    def show(option):
        done = run([readelf, "-W", option, binary], env=dict(os.environ, LC_ALL="C"))
        assert done.returncode == 0, done.stderr
        return done.stdout.decode()
    header, dynamic, segments, symbols = (show(o) for o in ("-h", "-d", "-l", "--dyn-syms"))
    imported = set(re.findall(r" UND (\w+)", symbols))
    seen = set()
    if re.search(r"Type:\s+DYN", header) and re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic):
        seen.add("pie")
    if re.search(r"^\s*GNU_RELRO\b", segments, re.M):
        seen.add("relro")
    if re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic):
        seen.add("bindnow")
    if "__stack_chk_fail" in imported:
        seen.add("stackprotector")
    if any(re.fullmatch(r"__\w+_chk", name) and name != "__stack_chk_fail"
           for name in imported):
        seen.add("fortify")
    return seen


def deb_version():
    """The package version: the project version and the Debian release."""
    return project_version() + "-1"


def elf_sections(path):
    """The section names of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, path
    shoff = int.from_bytes(data[0x28:0x30], "little")
    shentsize, shnum, shstrndx = (int.from_bytes(data[o:o + 2], "little")
                                  for o in (0x3a, 0x3c, 0x3e))
    headers = [data[shoff + i * shentsize:shoff + (i + 1) * shentsize] for i in range(shnum)]
    names = headers[shstrndx]
    table = data[int.from_bytes(names[0x18:0x20], "little"):][
        :int.from_bytes(names[0x20:0x28], "little")]
    found = set()
    for header in headers:
        start = int.from_bytes(header[0:4], "little")
        found.add(table[start:table.index(b"\0", start)].decode())
    return found


def files_under(root):
    """Relative paths of the files below root (folders left out)."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def without_gz(paths):
    return {p[:-3] if p.startswith("share/man/") and p.endswith(".gz") else p
            for p in paths}


class KeepManifests:
    """Saves the build folder's install manifests and puts them back."""

    def __enter__(self):
        self.saved = {}
        for name in MANIFESTS:
            path = os.path.join(BUILD, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    self.saved[name] = f.read()
        return self

    def current(self, name):
        path = os.path.join(BUILD, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def __exit__(self, *exc):
        for name in MANIFESTS:
            path = os.path.join(BUILD, name)
            if name in self.saved:
                with open(path, "wb") as f:
                    f.write(self.saved[name])
            elif os.path.exists(path):
                os.remove(path)
        return False


def install(work):
    """Installs with the prefix <work>/prefix under DESTDIR <work>/dest; if
    DESTDIR were ignored the files would land in <work>/prefix, still inside
    the scratch folder. Returns DESTDIR, the prefix and where the files are."""
    destdir = os.path.join(work, "dest")
    prefix = os.path.join(work, "prefix")
    done = run([tool("cmake"), "--install", BUILD, "--prefix", prefix],
               env=dict(os.environ, DESTDIR=destdir))
    if done.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + done.stderr.decode())
    return destdir, prefix, destdir + prefix


def render_plain(path):
    """The manual as plain text, one line per paragraph, nothing hyphenated."""
    done = run([tool("groff"), "-man", "-Tutf8", "-rLL=3000n", "-P-cbou", path],
               env=dict(os.environ, LC_ALL="C.UTF-8"))
    return done.stdout.decode()


class ManualPageTest(unittest.TestCase):

    def test_renders_without_warnings(self):
        groff = tool("groff")
        done = run([groff, "-man", "-ww", "-z", MANUAL], env=dict(os.environ, LC_ALL="C"))
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        man = tool("man")
        for width in ("80", "60"):
            env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=width, MANPAGER="cat",
                       PAGER="cat")
            done = run([man, "--warnings", "-l", MANUAL], env=env)
            with self.subTest(width=width):
                self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
                text = done.stdout.decode()
                self.assertTrue(text.startswith("KORVAT(1)"), text[:200])
                for heading in ("SYNOPSIS", "BUILTINS", "EXIT STATUS", "SIGNALS",
                                "HERE-DOCUMENTS", "FILES", "DIFFERENCES FROM A POSIX SHELL"):
                    self.assertIn("\n" + heading + "\n", text)

    def test_version_is_the_project_version(self):
        with open(MANUAL) as f:
            th = next(line for line in f if line.startswith(".TH "))
        self.assertIn(f'"korvat {project_version()}"', th)

    def test_messages_are_written_as_the_manual_shows_them(self):
        """Each diagnostic that korvat writes stands on a line of its own in
        the manual, byte for byte, with the manual's placeholder in place of
        the variable part."""
        lines = {line.strip() for line in render_plain(MANUAL).splitlines()}
        # script, where the message goes, the variable part, the manual's word
        cases = [
            ('echo "abc\n', "stderr", None, None),
            ("ls |\n", "stderr", None, None),
            ("ls >>> f\n", "stderr", ">", "c"),
            ("cat < missing\n", "stderr", "missing", "file"),
            ("cat < adir\n", "stderr", "adir", "file"),
            ("./nothing\n", "stderr", "./nothing", "path"),
            ("./plain\n", "stderr", "./plain", "path"),
            ("nosuchcommand\n", "stderr", "nosuchcommand", "name"),
            ("unset PATH\nls\n", "stderr", "ls", "name"),
            ("./adir\n", "stderr", "./adir", "path"),
            ("cd\n", "stderr", None, None),
            ("cd a b\n", "stderr", None, None),
            ("export 1A=x\n", "stderr", "1A=x", "argument"),
            ("unset 1A > out\n", "out", "1A", "name"),
            ("exit abc\n", "stderr", "abc", "argument"),
            ("exit 1 2\n", "stderr", None, None),
            ("rmdir {cwd}\n", "stderr", None, None),
        ]
        for script, where, actual, placeholder in cases:
            with self.subTest(script=script), harness.TempDir() as tmp:
                cwd = os.path.join(tmp, "cwd")
                os.mkdir(cwd)
                if "{cwd}" not in script:
                    os.mkdir(os.path.join(cwd, "adir"))
                    with open(os.path.join(cwd, "plain"), "w") as f:
                        f.write("not a program\n")
                done = harness.run_piped(script.format(cwd=cwd), cwd=cwd, timeout=20)
                if where == "stderr":
                    message = done.stderr.decode()
                else:
                    with open(os.path.join(cwd, where)) as f:
                        message = f.read()
                if message.endswith("\n"):
                    message = message[:-1]
                self.assertTrue(message, "korvat wrote no message")
                self.assertNotIn("\n", message)
                if actual is not None:
                    message = message.replace(actual, placeholder)
                self.assertTrue(message in lines, f"{message!r} is not in the manual")
        # the messages of a command line that korvat refuses, and of a
        # script file it cannot read
        with harness.TempDir() as tmp:
            for args, replaced in ((["-x"], {"-x": "option"}), (["-c"], {}),
                                   ([tmp], {tmp: "file", "Is a directory": "reason"}),
                                   ([tmp + "/none"], {tmp + "/none": "file",
                                                      "No such file or directory": "reason"})):
                done = subprocess.run([harness.KORVAT] + args, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      env=harness.base_env(), timeout=20)
                for message in done.stderr.decode().splitlines():
                    with self.subTest(args=args, message=message):
                        for actual, placeholder in replaced.items():
                            message = message.replace(actual, placeholder)
                        self.assertTrue(message in lines, f"{message!r} is not in the manual")


class InstallTest(unittest.TestCase):

    def test_install_into_destdir_then_uninstall(self):
        with KeepManifests(), harness.TempDir() as work:
            destdir, prefix, root = install(work)
            self.assertFalse(os.path.exists(prefix), "the install ignored DESTDIR")
            installed = files_under(destdir)
            self.assertEqual(without_gz(files_under(root)), EXPECTED)
            self.assertEqual({os.path.relpath(os.path.join(root, p), destdir)
                              for p in files_under(root)}, installed)

            binary = os.path.join(root, "bin", "korvat")
            self.assertTrue(os.stat(binary).st_mode & stat.S_IXOTH)
            # installed stripped: no symbol table, no debug information
            sections = elf_sections(binary)
            self.assertIn(".text", sections)
            self.assertFalse({".symtab", ".debug_info"} & sections, sorted(sections))
            done = subprocess.run([binary], input=b"echo installed\nexit 7\n",
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=harness.base_env(), cwd=work, timeout=30)
            self.assertEqual(done.returncode, 7, done.stderr)
            self.assertIn(b"\ninstalled\n", done.stdout)

            with self.subTest("the installed manual page, read with man"):
                if not shutil.which("man"):
                    self.skipTest("man is not installed (Debian package man-db)")
                (page,) = [p for p in files_under(root) if p.startswith("share/man/")]
                shown = run(["man", "-l", os.path.join(root, page)],
                            env=dict(os.environ, MANPAGER="cat", PAGER="cat"))
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(b"korvat - an interactive command interpreter", shown.stdout)

            # `make uninstall` with the same DESTDIR takes away every file and
            # korvat's documentation folder, nothing else.
            make = tool("make")
            done = run([make, "-s", "-C", harness.ROOT, "uninstall", "BUILD=" + BUILD,
                        "DESTDIR=" + destdir])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(files_under(destdir), set())
            self.assertFalse(os.path.exists(os.path.join(root, "share", "doc", "korvat")))
            self.assertTrue(os.path.isdir(os.path.join(root, "bin")))

    def test_uninstall_without_an_install_fails_and_says_why(self):
        with KeepManifests(), harness.TempDir() as destdir:
            manifest = os.path.join(BUILD, "install_manifest.txt")
            if os.path.exists(manifest):
                os.remove(manifest)
            done = run([tool("make"), "-s", "-C", harness.ROOT, "uninstall",
                        "BUILD=" + BUILD, "DESTDIR=" + destdir])
            self.assertNotEqual(done.returncode, 0)
            self.assertIn(b"Nothing to uninstall", done.stderr)


class PackageTest(unittest.TestCase):

    def test_deb_holds_what_install_installs(self):
        cpack = tool("cpack")
        dpkg_deb = tool("dpkg-deb")
        with KeepManifests() as manifests, harness.TempDir() as work:
            root = install(work)[2]
            installed = files_under(root)
            real_manifest = manifests.current("install_manifest.txt")

            done = run([cpack, "-G", "DEB", "--config",
                        os.path.join(BUILD, "CPackConfig.cmake"), "-B",
                        os.path.join(work, "pkg")])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            # packaging leaves the record of the real install alone
            self.assertEqual(manifests.current("install_manifest.txt"), real_manifest)
            (deb,) = [os.path.join(work, "pkg", n) for n in os.listdir(os.path.join(work, "pkg"))
                      if n.endswith(".deb")]

            listing = run([dpkg_deb, "-c", deb])
            self.assertEqual(listing.returncode, 0, listing.stderr)
            packaged = set()
            for line in listing.stdout.decode().splitlines():
                mode, path = line.split()[0], line.split()[-1]
                if not mode.startswith("d"):
                    self.assertTrue(path.startswith("./usr/"), path)
                    packaged.add(path[len("./usr/"):])
            # the package alone holds its Debian changelog
            changelog = "share/doc/korvat/changelog.Debian.gz"
            self.assertEqual(packaged, installed | {changelog})

            fields = run([dpkg_deb, "-f", deb, "Package", "Version", "Depends", "Maintainer",
                          "Section"])
            info = fields.stdout.decode()
            self.assertIn("Package: korvat\n", info)
            self.assertIn(f"Version: {deb_version()}\n", info)
            self.assertIn("Section: shells\n", info)
            # korvat loads readline instead of linking it: the package names
            # it, at least the version korvat was built against
            built_with = re.escape(cache_entries()["READLINE_VERSION"])
            self.assertRegex(info, r"Depends: (.*, )?libreadline\d+ \(>= %s\)(,|\n)" % built_with)
            self.assertRegex(info, r"Maintainer: [^<\n]+ <[^@\s>]+@[^@\s>]+\.[a-z]+>\n")

            unpacked = os.path.join(work, "unpacked")
            self.assertEqual(run([dpkg_deb, "-x", deb, unpacked]).returncode, 0)
            done = subprocess.run([os.path.join(unpacked, "usr", "bin", "korvat")],
                                  input=b"exit 3\n", stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=harness.base_env(),
                                  cwd=work, timeout=30)
            self.assertEqual(done.returncode, 3, done.stderr)

            binary = os.path.join(unpacked, "usr", "bin", "korvat")
            self.assertFalse({".symtab", ".debug_info"} & elf_sections(binary))
            dynamic = run([tool("readelf"), "-W", "-d", binary]).stdout.decode()
            needed = re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic)
            self.assertTrue(needed)
            self.assertFalse([n for n in needed if re.match(r"lib(readline|tinfo|ncurses)", n)])
            # the packaged interpreter carries the hardening it was built with
            # (stripping keeps what shows it): all of it, in a plain build
            applied, plain = hardening_expected()
            expected = HARDENING if plain else applied
            missing = expected - hardening_seen(binary)
            self.assertEqual(missing, set(), "not seen in the package's korvat")
            if plain:
                self.assertEqual(applied, HARDENING)
            with gzip.open(os.path.join(unpacked, "usr", changelog), "rt") as f:
                self.assertTrue(f.readline().startswith(f"korvat ({deb_version()}) "))

            self.check_shell_scripts(deb, work)

            with self.subTest("the package, checked by lintian"):
                lintian = shutil.which("lintian")
                if not lintian:
                    self.skipTest("lintian is not installed (Debian package lintian)")
                done = run([lintian, "--display-info", "--tag-display-limit", "0", deb])
                lines = done.stdout.decode().splitlines()
                errors = [line for line in lines if line.startswith("E:")]
                self.assertEqual(errors, [], done.stdout.decode())
                if expected == HARDENING:
                    # hardening-no-bindnow, hardening-no-fortify-functions, ...
                    tags = [line for line in lines if ": hardening-" in line]
                    self.assertEqual(tags, [], done.stdout.decode())

    def check_shell_scripts(self, deb, work):
        """postinst lists korvat in /etc/shells (add-shell) when the package
        is configured, postrm takes it out (remove-shell) when it is removed,
        and neither touches the list on an upgrade. The scripts run with
        stand-ins for add-shell and remove-shell that note their calls."""
        control = os.path.join(work, "control")
        self.assertEqual(run(["dpkg-deb", "-e", deb, control]).returncode, 0)
        stubs = os.path.join(work, "stubs")
        calls = os.path.join(work, "calls")
        os.mkdir(stubs)
        for name in ("add-shell", "remove-shell"):
            with open(os.path.join(stubs, name), "w") as f:
                f.write(f'#!/bin/sh\necho "{name} $*" >> "{calls}"\n')
            os.chmod(os.path.join(stubs, name), 0o755)
        cases = [
            ("postinst", "configure", "add-shell /usr/bin/korvat\n"),
            ("postinst", "abort-upgrade", "add-shell /usr/bin/korvat\n"),
            ("postrm", "remove", "remove-shell /usr/bin/korvat\n"),
            ("postrm", "upgrade", ""),
            ("postrm", "purge", ""),
        ]
        for script, action, expected in cases:
            with self.subTest(script=script, action=action):
                path = os.path.join(control, script)
                self.assertTrue(os.stat(path).st_mode & stat.S_IXUSR, script)
                if os.path.exists(calls):
                    os.remove(calls)
                env = dict(os.environ, PATH=stubs + ":/usr/bin:/bin")
                done = run([path, action], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                made = open(calls).read() if os.path.exists(calls) else ""
                self.assertEqual(made, expected)


class ConfigureTest(unittest.TestCase):
    """korvat builds without the test tools: a configure that lacks them
    says which Debian packages the tests need and leaves the tests out, and
    `make test` then fails with that, before it builds anything."""

    def test_without_googletest_and_pexpect(self):
        cmake, make = tool("cmake"), tool("make")
        tool("ninja")
        with harness.TempDir() as work:
            # the Python of this test without its site packages: no pexpect
            python = os.path.join(work, "python-without-pexpect")
            with open(python, "w") as f:
                f.write('#!/bin/sh\nexec "%s" -S "$@"\n' % sys.executable)
            os.chmod(python, 0o755)
            if run([python, "-c", "import pexpect"]).returncode == 0:
                self.skipTest("pexpect is importable without site packages")
            build = os.path.join(work, "build")
            done = run([cmake, "-S", harness.ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DKORVAT_PYTHON=" + python])
            said = (done.stdout + done.stderr).decode()
            self.assertEqual(done.returncode, 0, said)
            for package in ("libgtest-dev", "python3-pexpect"):
                self.assertIn(package, said)
            self.assertTrue(os.path.exists(os.path.join(build, "build.ninja")))

            done = run([make, "-s", "-C", harness.ROOT, "test", "BUILD=" + build])
            self.assertNotEqual(done.returncode, 0)
            err = done.stderr.decode()
            for package in ("libgtest-dev", "python3-pexpect"):
                self.assertIn(package, err)
            self.assertNotIn("No tests were found", done.stdout.decode() + err)
            self.assertFalse(os.path.exists(os.path.join(build, "korvat")), "make test built")


if __name__ == "__main__":
    unittest.main()
