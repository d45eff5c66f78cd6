"""The two commands, ./scripts/test.sh and ./scripts/run.sh, as root, as a user whom sudo asks no
password, as one whom it asks one and as one it refuses, each in a source tree of their own with
the build/ that an earlier `sudo ./scripts/test.sh` left: root's. The scripts are this tree's,
copied beside a small project of the same shape (a `tovrin-meldo` that prints who ran it, and
two tests, one of which skips unless root runs it), so that a run takes seconds.

Every user command runs on a terminal of its own (a pty), as a person types it: a password prompt
shows there, and the test answers only the one it expects. Needs root, to make the users, and sudo.
"""

import os
import pty
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("MELDO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PASSWORD = "Пароль-1"
# A command that has not ended this long after it started hangs (a prompt nobody answers): far
# above the seconds a run takes on a loaded machine.
HANG_LIMIT = 600
PROMPT = re.compile(rb"\[sudo\] password for [^:]*: ")

PROJECT = r"""cmake_minimum_required(VERSION 3.25)
project(two_commands C)
add_executable(tovrin-meldo main.c)
include(CTest)
if(BUILD_TESTING)
    add_test(NAME Fake.who COMMAND sh -c "id -u > who")
    add_test(NAME Fake.root_only COMMAND sh -c "[ $(id -u) -eq 0 ] || { echo 'x.cpp:1: Skipped'; echo 'needs root to mount a disk of its own'; echo '[  SKIPPED ] Fake.root_only'; }")
    set_tests_properties(Fake.root_only PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
"""
PROGRAM = r"""#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv)
{
    printf("uid=%d", (int)getuid());
    for (int i = 1; i < argc; ++i)
        printf(" %s", argv[i]);
    printf("\n");
    return 0;
}
"""
ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}


def run_on_terminal(argv, env, password=None):
    """Runs argv on a new pty: (exit code, what the terminal showed, password prompts seen).
    Each prompt is answered with `password`, or with an empty line when there is none."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, env)
    shown, prompts, deadline = b"", 0, time.monotonic() + HANG_LIMIT
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                raise AssertionError(f"{argv} did not end:\n{shown.decode(errors='replace')}")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the terminal's last process has gone
                break
            if not chunk:
                break
            shown += chunk
            if PROMPT.search(shown.split(b"\n")[-1]):
                prompts += 1
                shown += b"\n"
                os.write(fd, (password or "").encode() + b"\n")
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace").replace("\r", ""), prompts


class TwoCommands(unittest.TestCase):
    def setUp(self):
        self.temp = Path(tempfile.mkdtemp(prefix="meldo-two-commands-"))
        self.temp.chmod(0o755)
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)

    def make_user(self, sudo_rule):
        """A user of its own, with a password; `sudo_rule` is its line in sudoers, or None."""
        name = f"meldo{os.getpid()}{len(list(self.temp.glob('home-*')))}"
        home = self.temp / f"home-{name}"
        subprocess.run(["useradd", "--home-dir", home, "--create-home", "--shell", "/bin/bash",
                        name], check=True)
        self.addCleanup(subprocess.run, ["userdel", name], check=False)
        subprocess.run(["chpasswd"], input=f"{name}:{PASSWORD}", text=True, check=True)
        if sudo_rule:
            rule = Path("/etc/sudoers.d") / name
            rule.write_text(f"{name} {sudo_rule}\n")
            rule.chmod(0o440)
            self.addCleanup(rule.unlink)
        return name

    def make_tree(self, owner):
        """The owner's source tree, whose build/ and node_modules/ root left behind."""
        tree = self.temp / f"tree-{owner}"
        (tree / "scripts").mkdir(parents=True)
        for name in ("deps.sh", "run.sh", "test.sh", "check-format.sh", "skipped_report.py"):
            shutil.copy2(SOURCE_DIR / "scripts" / name, tree / "scripts" / name)
        shutil.copy2(SOURCE_DIR / ".clang-format", tree / ".clang-format")
        (tree / "CMakeLists.txt").write_text(PROJECT)
        (tree / "main.c").write_text(PROGRAM)
        (tree / "tests").mkdir()
        (tree / "tests" / "formatted.cpp").write_text("int main() { return 0; }\n")
        (tree / "package-lock.json").write_text("{}\n")
        subprocess.run(["git", "init", "-q", tree], check=True)
        subprocess.run(["git", "-C", tree, "add", "."], check=True)
        subprocess.run(["chown", "-R", f"{owner}:", tree], check=True)
        # What an earlier run as root made: its packages and its build, tests on.
        (tree / "node_modules").mkdir()
        (tree / "node_modules" / ".package-lock.json").write_text("{}\n")
        subprocess.run(["cmake", "-S", tree, "-B", tree / "build", "-G", "Ninja",
                        "-DBUILD_TESTING=ON"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", tree / "build"], check=True, stdout=subprocess.DEVNULL)
        return tree

    def as_user(self, name, *argv, env=None, password=None):
        return run_on_terminal(["runuser", "-u", name, "--", *argv], {**ENV, **(env or {})},
                               password)

    def assertOwnedBy(self, tree, name):
        strangers = subprocess.run(["find", tree, "!", "-user", name], capture_output=True,
                                   text=True, check=True).stdout
        self.assertEqual(strangers, "")

    def test_root_gives_the_build_back_and_runs_the_tests_as_root(self):
        owner = self.make_user(None)
        tree = self.make_tree(owner)
        code, shown, prompts = run_on_terminal([tree / "scripts" / "test.sh"], ENV)
        self.assertEqual(code, 0, shown)
        self.assertEqual(prompts, 0, shown)
        self.assertEqual((tree / "build" / "who").read_text(), "0\n")
        self.assertNotIn("Пропущено", shown)
        self.assertOwnedBy(tree, owner)
        # git answers root in another user's checkout.
        code, shown, _ = run_on_terminal([tree / "scripts" / "check-format.sh"], ENV)
        self.assertEqual(code, 0, shown)

    def test_a_user_whom_sudo_asks_no_password_has_the_tests_run_as_root(self):
        name = self.make_user("ALL=(ALL) NOPASSWD: ALL")
        tree = self.make_tree(name)
        code, shown, prompts = self.as_user(name, tree / "scripts" / "test.sh")
        self.assertEqual(code, 0, shown)
        self.assertEqual(prompts, 0, shown)
        self.assertEqual((tree / "build" / "who").read_text(), "0\n")
        self.assertOwnedBy(tree, name)

        # Started with sudo, run.sh builds as the tree's owner and starts the program as the
        # user who called sudo.
        subprocess.run(["chown", "-R", "root:", tree / "build"], check=True)
        code, shown, prompts = self.as_user(name, "sudo", tree / "scripts" / "run.sh", "--say",
                                            "x")
        self.assertEqual(code, 0, shown)
        self.assertEqual(shown.splitlines()[-1], f"uid={pwd_uid(name)} --say x")
        self.assertOwnedBy(tree, name)

    def test_a_user_whom_sudo_asks_a_password_is_asked_once_before_the_build(self):
        name = self.make_user("ALL=(ALL) ALL")
        tree = self.make_tree(name)
        code, shown, prompts = self.as_user(name, tree / "scripts" / "test.sh", password=PASSWORD)
        self.assertEqual(code, 0, shown)
        # The one question gives build/ back; the tests then run as the user, and those that
        # need root say why they were skipped.
        self.assertEqual(prompts, 1, shown)
        self.assertOwnedBy(tree, name)
        self.assertEqual((tree / "build" / "who").read_text(), f"{pwd_uid(name)}\n")
        self.assertIn("запустите sudo ./scripts/test.sh.", shown)
        self.assertIn("Пропущено тестов: 1\n  Fake.root_only: needs root to mount a disk of its own\n",
                      shown)

        # Without a desktop the window cannot open: one line says so before anything is built.
        code, shown, prompts = self.as_user(name, tree / "scripts" / "run.sh")
        self.assertEqual(code, 1)
        self.assertEqual(shown, "Окну программы нужен рабочий стол, а DISPLAY и WAYLAND_DISPLAY не"
                         " заданы: запустите ./scripts/run.sh в графическом сеансе (или задайте"
                         " DISPLAY).\n")

    def test_a_user_whom_sudo_refuses_is_told_the_one_command_to_run(self):
        name = self.make_user(None)
        tree = self.make_tree(name)
        build = tree / "build"
        for script, args in (("test.sh", []), ("run.sh", ["--say", "x"])):
            with self.subTest(script):
                code, shown, prompts = self.as_user(name, tree / "scripts" / script, *args,
                                                    env={"DISPLAY": ":0"})
                self.assertEqual(code, 1)
                self.assertEqual(prompts, 0, shown)
                self.assertEqual(
                    shown, f"В {build} {tree / 'node_modules'} есть файлы, оставленные запуском"
                    f" от root. Верните их себе от имени root (chown -R {name}: {build}"
                    f" {tree / 'node_modules'}) и запустите снова.\n")
                self.assertEqual(build.stat().st_uid, 0)

        # A missing package: one line names it, and sudo asks nothing.
        subprocess.run(["chown", "-R", f"{name}:", tree], check=True)
        deps = tree / "scripts" / "deps.sh"
        deps.write_text(deps.read_text().replace("BUILD_PACKAGES=(\n",
                                                 "BUILD_PACKAGES=(\n    meldo-missing-package\n"))
        code, shown, prompts = self.as_user(name, tree / "scripts" / "test.sh")
        self.assertEqual(code, 1)
        self.assertEqual(shown, "Не хватает пакетов: meldo-missing-package. Установите их от"
                         " имени root (apt-get install meldo-missing-package) и запустите"
                         " снова.\n")


def pwd_uid(name):
    return pwd.getpwnam(name).pw_uid


if __name__ == "__main__":
    # CTest takes 77 for a skip; the last line says why.
    missing = "root to make users" if os.geteuid() != 0 else None
    if not missing and not shutil.which("sudo"):
        missing = "sudo (apt-get install sudo)"
    if missing:
        print(f"needs {missing}")
        sys.exit(77)
    unittest.main(verbosity=2)
