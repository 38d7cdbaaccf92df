"""bench/quality: its tables and ratios from made-up numbers, its arguments, the commits
--before accepts, and one whole run on two small built-in pictures with an earlier
encoder taken from the cache (the same program as ours, so every ratio is 1).

Usage: quality_test.py SOURCE_DIR BIN_DIR [unittest arguments]
"""
import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SCRIPT = os.path.join(SOURCE, "bench", "quality")


def load_quality():
    # The script has no .py name; its compiled form would land in the source tree.
    sys.dont_write_bytecode = True
    loader = importlib.machinery.SourceFileLoader("quality", SCRIPT)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("quality", loader))
    loader.exec_module(module)
    return module


quality = load_quality()


def results(ours, before, magick, pngquant, naive=9.0):
    return {label: {"blurred": value} for label, value in
            (("ours", ours), ("abc1234", before), ("magick", magick), ("pngquant", pngquant), ("naive", naive))}


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


class TablesTest(unittest.TestCase):
    def test_ratios_medians_and_the_worst(self):
        rows = [("a:", results(1.0, 2.0, 4.0, 3.0)), ("b.jpg", results(3.0, 2.0, 5.0, 6.0)),
                ("c.png", results(2.0, 4.0, 1.0, 8.0))]
        lines = quality.table("Title", rows, "blurred", ["ours", "abc1234"])
        self.assertIn("### Title", lines)
        header = next(line for line in lines if line.startswith("| picture"))
        self.assertEqual(cells(header), ["picture", "ours", "abc1234", "magick", "pngquant", "naive", "ours / abc1234",
                                         "ours / better anchor"])
        table = {cells(line)[0]: cells(line)[1:] for line in lines if line.startswith("| ") and "---" not in line}
        # The better anchor is whichever of the two is lower on that picture.
        self.assertEqual(table["`a:`"], ["1.000", "2.000", "4.000", "3.000", "9.000", "0.50", "0.33"])
        self.assertEqual(table["b.jpg"][-2:], ["1.50", "0.60"])
        self.assertEqual(table["c.png"][-2:], ["0.50", "2.00"])
        # Medians of each column; the ratio of the medians (ours 2, before 2, better anchor 3).
        self.assertEqual(table["**median**"], ["2.000", "2.000", "4.000", "6.000", "9.000", "1.00", "0.67"])
        self.assertEqual(table["**worst ratio**"], ["", "", "", "", "", "1.50", "2.00"])
        self.assertIn("Median of the better anchor: 3.000.", lines)

    def test_one_picture_has_no_median_and_a_zero_has_no_ratio(self):
        lines = quality.table("Grey", [("g:", results(0.5, 0.0, 0.0, 1.0))], "blurred", ["ours", "abc1234"],
                              digits=2)
        rows = [cells(line) for line in lines if line.startswith("| `")]
        self.assertEqual(rows, [["`g:`", "0.50", "0.00", "0.00", "1.00", "9.00", "-", "-"]])
        self.assertFalse(any("median" in line for line in lines))

    def test_a_table_without_anchors(self):
        rows = [("a:", {"ours": {"time": 3.0}, "abc1234": {"time": 1.5}}),
                ("b:", {"ours": {"time": 1.0}, "abc1234": {"time": 1.0}})]
        lines = quality.table("Time", rows, "time", ["ours", "abc1234"], anchors=False, digits=2)
        header = next(line for line in lines if line.startswith("| picture"))
        self.assertEqual(cells(header), ["picture", "ours", "abc1234", "ours / abc1234"])
        median = next(cells(line) for line in lines if line.startswith("| **median**"))
        self.assertEqual(median, ["**median**", "2.00", "1.25", "1.60"])


class GateTest(unittest.TestCase):
    TABLE = {"a:": {"blurred": 1.0, "x2": 5.0, "tinted": 0.0}, "b.jpg": {"blurred": 2.0, "face": 3.0}}

    def test_within_one_percent_either_way_passes(self):
        measured = {"a:": {"blurred": 1.0099, "x2": 4.951, "tinted": 0.0}, "b.jpg": {"blurred": 1.98, "face": 3.03}}
        self.assertEqual(quality.gate_changes(self.TABLE, measured), [])

    def test_every_change_is_named_with_its_picture_measure_and_size(self):
        measured = {"a:": {"blurred": 1.02, "x2": 4.9, "tinted": 0.01}, "b.jpg": {"blurred": 2.0}, "c.png": {}}
        self.assertEqual(quality.gate_changes(self.TABLE, measured), [
            "a:: the blurred measure 1 -> 1.02 (+2.0%)", "a:: S-CIELAB at x2 5 -> 4.9 (-2.0%)",
            "a:: tinted pixels 0 -> 0.01 (from 0)", "b.jpg: added texture in the face is no longer measured",
            "c.png: measured but not in the table"])
        self.assertEqual(quality.gate_changes(self.TABLE, {"a:": self.TABLE["a:"]}),
                         ["b.jpg: in the table but not measured"])

    def test_the_table_reads_back_as_written(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "table.tsv")
            quality.write_table(self.TABLE, path)
            self.assertEqual(quality.read_table(path), self.TABLE)

    def test_the_gate_takes_only_a_build_folder(self):
        self.assertEqual(quality.parse_arguments(["--check", "out"])["gate"], "check")
        for args in (["--update", "--held-out"], ["--check", "--before", "HEAD"], ["--check", "out", "x.png"]):
            with self.subTest(args=args), self.assertRaises(quality.Failure):
                quality.parse_arguments(args)


class ArgumentsTest(unittest.TestCase):
    def test_options(self):
        options = quality.parse_arguments(["--before", "569725a", "--before=dc2c54d", "--runs", "5", "out", "x.png"])
        self.assertEqual(options["before"], ["569725a", "dc2c54d"])
        self.assertEqual(options["runs"], 5)
        self.assertEqual(options["build"], os.path.abspath("out"))
        self.assertEqual(options["pictures"], ["x.png"])
        self.assertEqual(quality.parse_arguments([])["build"], os.path.join(quality.ROOT, "build"))

    def test_usage_errors(self):
        for args in (["--held-out", "build", "x.png"], ["--before"], ["--runs", "0"], ["--runs", "x"], ["--jobs", "2"]):
            with self.subTest(args=args), self.assertRaises(quality.Failure) as caught:
                quality.parse_arguments(args)
            self.assertEqual(caught.exception.status, 2)

    def test_before_names_a_commit_and_never_an_option(self):
        if subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True).returncode != 0:
            self.skipTest("the source is not a git checkout")
        self.assertRegex(quality.resolve_commit("HEAD"), "^[0-9a-f]{40}$")
        for rev in ("--all", "--output=/tmp/x", "no-such-commit", "HEAD:README.md"):
            with self.subTest(rev=rev), self.assertRaises(quality.Failure):
                quality.resolve_commit(rev)


class WholeRunTest(unittest.TestCase):
    def test_every_table_with_an_earlier_encoder(self):
        for program in ("/usr/bin/convert", shutil.which("pngquant")):
            if not program or not os.path.exists(program):
                self.skipTest("ImageMagick and pngquant are needed (scripts/setup installs them)")
        if subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True).returncode != 0:
            self.skipTest("the source is not a git checkout")
        head = quality.resolve_commit("HEAD")
        with tempfile.TemporaryDirectory() as build:
            os.mkdir(os.path.join(build, "bin"))
            for name in ("imgtoss4", "ss4topng", "ss4quality"):
                os.symlink(os.path.join(BIN, name), os.path.join(build, "bin", name))
            # HEAD's build, as a finished earlier run would have left it: ours again.
            cached = os.path.join(build, "quality-before", head)
            os.makedirs(os.path.join(cached, "build", "bin"))
            os.symlink(os.path.join(BIN, "imgtoss4"), os.path.join(cached, "build", "bin", "imgtoss4"))
            open(os.path.join(cached, "built"), "w").close()
            # Any picture of that name is measured over the astronaut's face too.
            face = os.path.join(build, "astronaut.png")
            subprocess.run(["/usr/bin/convert", "rose:", "-resize", "256x192!", face], check=True)
            result = subprocess.run([SCRIPT, "--before", "HEAD", "--runs", "2", build, "granite:", face],
                                    capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout
        label = head[:7]
        titles = re.findall(r"^### (.*)$", out, re.M)
        self.assertEqual([t.split(" (")[0] for t in titles],
                         ["The blurred measure", "S-CIELAB at x2", "S-CIELAB at x1",
                          "Block colour error, 95th percentile", "Block colour error, worst block", "Added texture",
                          "Added texture in the face", "Saturated specks in the face",
                          "Tinted pixels of a grey picture", "Time"])
        self.assertIn("%s: commit %s" % (label, head), out)
        sections = out.split("\n### ")[1:]
        for title, section in zip(titles, sections):
            with self.subTest(table=title):
                rows = [cells(line) for line in section.splitlines() if line.startswith("| ") and "---" not in line]
                self.assertEqual(rows[0][1:3], ["ours", label])
                pictures = {"Added texture in the face": ["astronaut.png"],
                            "Saturated specks in the face": ["astronaut.png"],
                            "Tinted pixels of a grey picture": ["`granite:`"]}.get(title.split(" (")[0])
                self.assertEqual([r[0] for r in rows[1:] if not r[0].startswith("**")],
                                 pictures or ["`granite:`", "astronaut.png"])
                ratio = rows[0].index("ours / " + label)
                for row in rows[1:]:
                    if row[0] == "**worst ratio**":
                        continue
                    if title.startswith("Time"):
                        self.assertGreater(float(row[1]), 0)
                    else:
                        # The same program made both screens: the same numbers.
                        self.assertEqual(row[1], row[2])
                        self.assertIn(row[ratio], ("1.00", "-"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
