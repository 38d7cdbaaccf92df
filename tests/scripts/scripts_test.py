"""scripts/run and scripts/setup as a newcomer meets them, with apt, dpkg and CMake
replaced by stand-ins that record what they are asked; and the programs-only build
that scripts/run configures, checked to hold the programs and nothing else.

Usage: scripts_test.py SOURCE_DIR CMAKE [unittest arguments]
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE, CMAKE = sys.argv[1], sys.argv[2]
PROGRAMS = ["ss4view", "ss4topng", "imgtoss4", "ss4-thumbnailer"]
# Some of what only the tests, benchmarks and package need.
NOT_FOR_THE_PROGRAMS = ["clang", "valgrind", "xvfb", "eog", "qimgv", "lintian", "mate-backgrounds", "python3-pyqt6",
                        "libgtest-dev", "libbenchmark-dev"]
NO_DISPLAY = "no display: set DISPLAY or run under a desktop\n"

# Each stand-in appends its name and arguments to $LOG, one line a call. dpkg-query
# answers "installed" only when FAKE_INSTALLED is set. cmake --build makes a viewer
# that records how it was started.
STAND_INS = {
    "apt-get": "",
    "sudo": 'exec "$@"',
    "dpkg-query": '[ -n "${FAKE_INSTALLED:-}" ] && printf "install ok installed"; exit 0',
    # npm ci installs into the folder it runs in, and leaves npm's own record there.
    "npm": 'echo "npm-folder $PWD" >> "$LOG"; [ "$1" = ci ] && mkdir -p node_modules && touch node_modules/.package-lock.json',
    "cmake": """if [ "$1" = --build ]; then
  mkdir -p "$2/bin"
  printf '#!/bin/sh\\necho "ss4view $*" >> "$LOG"\\n' > "$2/bin/ss4view"
  chmod +x "$2/bin/ss4view"
fi""",
}


def calls(log, program):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line.split()[1:] for line in f if line.split()[0] == program]


class Tree:
    """A copy of scripts/ in a folder of its own, with the stand-ins first on PATH."""

    def __init__(self):
        self.root = tempfile.mkdtemp()
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.root, "scripts"))
        os.mkdir(os.path.join(self.root, "web"))
        for name in ("package.json", "package-lock.json"):
            shutil.copy(os.path.join(SOURCE, "web", name), os.path.join(self.root, "web", name))
        bin_dir = os.path.join(self.root, "fake-bin")
        os.mkdir(bin_dir)
        for name, body in STAND_INS.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write('#!/bin/bash\necho "%s $*" >> "$LOG"\n%s\n' % (name, body))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.log = os.path.join(self.root, "calls.log")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(PATH=bin_dir + ":/usr/bin:/bin", LOG=self.log)

    def run(self, script, *args, **env):
        return subprocess.run([os.path.join(self.root, "scripts", script), *args], env={**self.env, **env},
                              capture_output=True, text=True, timeout=60)

    def remove(self):
        shutil.rmtree(self.root)

    def fresh_log(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def queried(self):
        """The packages dpkg-query was asked about, in order."""
        return [args[-1] for args in calls(self.log, "dpkg-query")]

    def installed(self):
        """The packages of each apt-get install."""
        return [args[args.index("--no-install-recommends") + 1:] for args in calls(self.log, "apt-get")
                if "install" in args]

    def setup_queries(self, *args):
        self.fresh_log()
        result = self.run("setup", *args)
        assert result.returncode == 0, result.stderr
        return self.queried()


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.remove()

    def test_without_a_display_it_says_so_and_installs_nothing(self):
        for env in ({}, {"DISPLAY": ""}, {"DISPLAY": "", "WAYLAND_DISPLAY": ""}):
            with self.subTest(env=env):
                result = self.tree.run("run", **env)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, NO_DISPLAY)
                self.assertEqual(result.stdout, "")
                self.assertEqual(calls(self.tree.log, "apt-get") + calls(self.tree.log, "cmake"), [])
                self.assertFalse(os.path.exists(self.tree.log))
                self.assertFalse(os.path.exists(os.path.join(self.tree.root, "build-run")))

    def test_installs_and_builds_the_programs_alone_in_a_folder_of_their_own(self):
        programs = self.tree.setup_queries("--programs")
        for env in ({"DISPLAY": ":7"}, {"WAYLAND_DISPLAY": "wayland-0"}):
            with self.subTest(env=env):
                self.tree.fresh_log()
                shutil.rmtree(os.path.join(self.tree.root, "build-run"), ignore_errors=True)
                result = self.tree.run("run", **env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.tree.queried(), programs)
                self.assertEqual(self.tree.installed(), [programs])
                configure, build = calls(self.tree.log, "cmake")
                self.assertEqual(configure[configure.index("-B") + 1], "build-run")
                self.assertIn("-DSS4_BUILD_TESTS=OFF", configure)
                self.assertIn("-DSS4_BUILD_BENCH=OFF", configure)
                self.assertEqual(build[:2], ["--build", "build-run"])
                self.assertEqual(build[build.index("--target") + 1], "programs")
                self.assertEqual(calls(self.tree.log, "ss4view"), [["samples/cat.ss4"]])

    def test_setup_installs_everything_or_the_programs_once(self):
        everything, programs = self.tree.setup_queries(), self.tree.setup_queries("--programs")
        self.assertTrue(programs and set(programs) < set(everything), (programs, everything))
        for name in NOT_FOR_THE_PROGRAMS:
            self.assertIn(name, everything)
            self.assertNotIn(name, programs)
        for args, expected in (((), everything), (("--programs",), programs)):
            with self.subTest(args=args):
                self.tree.fresh_log()
                self.assertEqual(self.tree.run("setup", *args).returncode, 0)
                self.assertEqual(self.tree.installed(), [expected])
                # Run again with everything in place, it leaves apt alone.
                self.tree.fresh_log()
                self.assertEqual(self.tree.run("setup", *args, FAKE_INSTALLED="1").returncode, 0)
                self.assertEqual(calls(self.tree.log, "apt-get"), [])
        result = self.tree.run("setup", "--tests")
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: scripts/setup [--programs]", result.stderr)


    def test_setup_installs_the_web_editions_pinned_npm_packages_when_their_lock_changes(self):
        web = os.path.join(self.tree.root, "web")
        with open(os.path.join(web, "package.json")) as f:
            manifest = json.load(f)
        versions = {**manifest.get("dependencies", {}), **manifest.get("devDependencies", {})}
        self.assertEqual(set(versions), {"fflate", "axe-core"})
        for name, version in versions.items():
            self.assertRegex(version, r"^\d+\.\d+\.\d+$", f"{name} is not pinned")
        npm = lambda: calls(self.tree.log, "npm")
        self.tree.setup_queries("--programs")
        self.assertEqual(npm(), [])
        self.tree.setup_queries()
        self.assertEqual(npm(), [["ci", "--no-audit", "--no-fund", "--ignore-scripts", "--loglevel=error"]])
        self.assertEqual(calls(self.tree.log, "npm-folder"), [[web]])
        self.tree.setup_queries()
        self.assertEqual(npm(), [], "installed again with the lock unchanged")
        # A newer lock (a pin moved) installs again.
        later = os.path.getmtime(os.path.join(web, "node_modules", ".package-lock.json")) + 10
        os.utime(os.path.join(web, "package-lock.json"), (later, later))
        self.tree.setup_queries()
        self.assertEqual(len(npm()), 1)


class ProgramsConfigureTest(unittest.TestCase):
    """The options scripts/run gives CMake configure, and the target it builds needs
    nothing beyond the programs' own libraries: a dry run of the build, so CI does not
    compile the programs twice."""

    def test_programs_build_alone(self):
        ninja = shutil.which("ninja")
        if ninja is None:
            self.skipTest("ninja is not installed")
        with tempfile.TemporaryDirectory() as build:
            subprocess.run([CMAKE, "-S", SOURCE, "-B", build, "-G", "Ninja", "-DSS4_BUILD_TESTS=OFF",
                            "-DSS4_BUILD_BENCH=OFF"], check=True, capture_output=True, text=True)
            plan = subprocess.run([ninja, "-C", build, "-n", "programs"], check=True, capture_output=True,
                                  text=True).stdout
            for program in PROGRAMS:
                self.assertIn("Linking CXX executable bin/%s\n" % program, plan)
            steps = [line for line in plan.splitlines() if line.startswith("[")]
            for step in steps:
                for folder in ("tests/", "bench/", "plugins/"):
                    self.assertNotIn(" " + folder, step)
            linked = [step.split()[-1] for step in steps if " Linking " in step]
            self.assertEqual(sorted(linked), sorted(
                ["bin/" + p for p in PROGRAMS] + ["screen/libscreen.a", "export/libexport.a", "encode/libencode.a",
                                                  "tools/libbatch.a", "tools/libcommand_line.a",
                                                  "tools/libconvert.a", "tools/libfailure_line.a",
                                                  "tools/libpicture_reader.a", "viewer/libfailure_box.a",
                                                  "viewer/libviewer.a"]))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
