#!/usr/bin/python3
"""Real programs opening screen files through the built plugins.

usage: clients_test.py --build BUILD_DIR --source SOURCE_DIR CLASS

Each CLASS is one client (Thumbnailer, PyGObject, ContentGuess, Eog, PyQt6, PyQt5, Qimgv, PcmanfmQt) and runs in
a process of its own, with a loaders cache, a MIME database and XDG folders made for
the run in a temporary folder. Every picture is compared with the decoder's own, as
ss4topng writes it. Exits 77 (skipped) only when the client program is not installed.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

OPTS = None
W, H = 256, 192
SYSTEM_LOADERS = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders"
QUERY_LOADERS = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders"


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Workspace:
    """The temporary folder of one run: screens, their expected pixels, the caches."""

    def __init__(self, module=None):
        self.dir = tempfile.mkdtemp(prefix="ss4clients.")
        self.loader = module or os.path.join(OPTS.build, "plugins/gdk-pixbuf/libpixbufloader-ss4.so")
        for sub in ("home", "config", "cache", "runtime", "data/mime/packages", "screens"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        shutil.copy(os.path.join(OPTS.source, "resources/desktop/io.github.ss4view.ss4view.xml"),
                    os.path.join(self.dir, "data/mime/packages"))
        run(["update-mime-database", os.path.join(self.dir, "data/mime")])
        # The system's loaders, so that PNG and the icons still load, and ours.
        modules = sorted(os.path.join(SYSTEM_LOADERS, m) for m in os.listdir(SYSTEM_LOADERS) if m.endswith(".so")
                         and m != "libpixbufloader-ss4.so")
        self.loaders = os.path.join(self.dir, "loaders.cache")
        with open(self.loaders, "wb") as out:
            out.write(run([QUERY_LOADERS] + modules + [self.loader]).stdout)
        self.screens = self.make_screens()

    def env(self, **extra):
        env = dict(os.environ)
        env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_DATA_DIRS": "/usr/share",
            "GDK_PIXBUF_MODULE_FILE": self.loaders,
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "GIO_USE_VFS": "local",
        })
        env.update(extra)
        return env

    def make_screens(self):
        """name -> (path, the decoder's RGB pixels): the samples, a table of entries from
        128 up, a file with bytes behind the screen, and a screen of a photograph."""
        with open(os.path.join(OPTS.source, "samples/testcard.ss4"), "rb") as f:
            card = f.read()
        with open(os.path.join(OPTS.source, "samples/photo.ss4"), "rb") as f:
            photo = f.read()
        table = bytearray(photo)
        for i in range(16):
            table[24576 + i] |= 0x80
        screens = {"testcard": card, "photo": photo, "table_from_128": bytes(table), "longer": card + b"\x5a" * 5000}
        # A screen made from a real photograph, where the project has one.
        cat = os.path.join(OPTS.source, "samples/cat.ss4")
        if os.path.exists(cat):
            with open(cat, "rb") as f:
                screens["cat"] = f.read()
        result = {}
        for name, data in screens.items():
            path = os.path.join(self.dir, "screens", name + ".ss4")
            with open(path, "wb") as f:
                f.write(data)
            png = os.path.join(self.dir, name + "-decoder.png")
            run([os.path.join(OPTS.build, "bin/ss4topng"), "-q", "-o", png, path])
            result[name] = (path, raw_rgb(png))
        return result

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def raw_rgb(picture):
    """A picture file's pixels as packed 8-bit RGB, through ImageMagick."""
    return run(["convert", picture, "-depth", "8", "rgb:-"]).stdout


def find_picture(shot, shot_width, expected):
    """Where the 256x192 picture stands, pixel for pixel, in a screenshot; or None."""
    row = W * 3
    first = expected[:row]
    start = 0
    while True:
        i = shot.find(first, start)
        if i < 0:
            return None
        start = i + 1
        if i % 3:
            continue
        x, y = (i // 3) % shot_width, (i // 3) // shot_width
        if x + W > shot_width:
            continue
        if all(shot[((y + r) * shot_width + x) * 3:((y + r) * shot_width + x) * 3 + row] ==
               expected[r * row:(r + 1) * row] for r in range(H)):
            return x, y


class Display:
    """Xvfb on a display it chooses itself, and a session bus, both ended by their ids."""

    def __init__(self, workspace):
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()
        bus = run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                  env=workspace.env()).stdout.decode().split()
        self.bus_address, self.bus_pid = bus[0], int(bus[1])

    def env(self, workspace, **extra):
        return workspace.env(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus_address, **extra)

    def screenshot(self):
        return subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "rgb:-"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def wait_for_picture(self, expected, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = find_picture(self.screenshot(), 1280, expected)
            if found:
                return found
            time.sleep(0.3)
        return None

    def save_screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        try:
            os.kill(self.bus_pid, 15)
        except ProcessLookupError:
            pass
        self.xvfb.terminate()
        self.xvfb.wait()


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class ClientTest(unittest.TestCase):
    tools = []

    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace()

    @classmethod
    def tearDownClass(cls):
        cls.ws.remove()


class Thumbnailer(ClientTest):
    """gdk-pixbuf-thumbnailer, as file managers run it, with the test's loaders cache."""
    tools = ["gdk-pixbuf-thumbnailer"]

    def thumbnail(self, path, size):
        out = os.path.join(self.ws.dir, "thumb.png")
        if os.path.exists(out):
            os.remove(out)
        r = subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(size), path, out], env=self.ws.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return r, out

    def test_full_size_thumbnails_are_the_decoder_picture(self):
        for name, (path, expected) in self.ws.screens.items():
            with self.subTest(name):
                r, out = self.thumbnail(path, 256)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(run(["identify", "-format", "%wx%h", out]).stdout, b"256x192")
                self.assertEqual(raw_rgb(out), expected)

    def test_half_size_thumbnails_average_the_picture(self):
        for name, (path, expected) in self.ws.screens.items():
            with self.subTest(name):
                r, out = self.thumbnail(path, 128)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(run(["identify", "-format", "%wx%h", out]).stdout, b"128x96")
                got = raw_rgb(out)
                worst = 0
                for y in range(96):
                    for x in range(128):
                        for c in range(3):
                            block = [expected[((2 * y + dy) * W + 2 * x + dx) * 3 + c] for dy in (0, 1) for dx in (0, 1)]
                            worst = max(worst, abs(got[(y * 128 + x) * 3 + c] - sum(block) / 4))
                self.assertLessEqual(worst, 2, "each thumbnail pixel is the mean of its 2x2 block")

    def test_a_short_file_gives_no_thumbnail(self):
        short = os.path.join(self.ws.dir, "screens", "short.ss4")
        with open(short, "wb") as f:
            f.write(b"\0" * 24616)
        r, out = self.thumbnail(short, 128)
        self.assertNotEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(out))


class InProcessPixbuf(ClientTest):
    """GdkPixbuf through PyGObject, in this very process, with the run's caches."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.environ.update(cls.ws.env())
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
        cls.GdkPixbuf, cls.GLib = GdkPixbuf, GLib

    def packed(self, pixbuf):
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (W, H))
        self.assertFalse(pixbuf.get_has_alpha())
        self.assertEqual(pixbuf.get_n_channels(), 3)
        pixels, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
        return b"".join(pixels[y * stride:y * stride + W * 3] for y in range(H))


class PyGObject(InProcessPixbuf):
    """GdkPixbuf through PyGObject, in this very process."""
    tools = []

    def test_whole_files_load_by_name(self):
        for name, (path, expected) in self.ws.screens.items():
            with self.subTest(name):
                self.assertEqual(self.packed(self.GdkPixbuf.Pixbuf.new_from_file(path)), expected)
                fmt, width, height = self.GdkPixbuf.Pixbuf.get_file_info(path)
                self.assertEqual((fmt.get_name(), width, height), ("ss4", W, H))

    def load_in_chunks(self, data, chunk):
        loader = self.GdkPixbuf.PixbufLoader.new_with_mime_type("image/x-ss4")
        for at in range(0, len(data), chunk):
            loader.write(data[at:at + chunk])
        loader.close()
        return loader.get_pixbuf()

    def test_chunks_of_every_size_from_one_byte(self):
        path, expected = self.ws.screens["testcard"]
        with open(path, "rb") as f:
            data = f.read()
        wrong = [chunk for chunk in range(1, len(data) + 1) if self.packed(self.load_in_chunks(data, chunk)) != expected]
        self.assertEqual(wrong, [], "chunk sizes whose picture differs")
        for name, (path, expected) in self.ws.screens.items():
            with open(path, "rb") as f:
                data = f.read()
            for chunk in (1, 4096, len(data)):
                with self.subTest(name=name, chunk=chunk):
                    self.assertEqual(self.packed(self.load_in_chunks(data, chunk)), expected)

    def test_a_short_file_is_wrong_size(self):
        short = os.path.join(self.ws.dir, "screens", "short.ss4")
        with open(short, "wb") as f:
            f.write(b"\0" * 24616)
        with self.assertRaises(self.GLib.Error) as caught:
            self.GdkPixbuf.Pixbuf.new_from_file(short)
        self.assertTrue(caught.exception.message.endswith("wrong size"), caught.exception.message)
        loader = self.GdkPixbuf.PixbufLoader.new_with_type("ss4")
        loader.write(b"\0" * 100)
        with self.assertRaises(self.GLib.Error) as caught:
            loader.close()
        self.assertEqual(caught.exception.message, "wrong size")


def guesses(path):
    """What programs that go by content alone make of a file: GIO's guess from its
    first 4 KB (and whether it is uncertain), and file(1)'s MIME type of those 4 KB and
    of the whole file."""
    from gi.repository import Gio
    with open(path, "rb") as f:
        head = f.read(4096)
    guess, uncertain = Gio.content_type_guess(None, head)
    file_head = run(["file", "-b", "--mime-type", "-"], input=head).stdout.decode().strip()
    file_whole = run(["file", "-b", "--mime-type", path]).stdout.decode().strip()
    return guess, uncertain, file_head, file_whole


def taken_for_what_it_is(path):
    """Whether no content guess overrules the name: GIO uncertain or no type at all, and
    file(1) none either."""
    guess, uncertain, file_head, file_whole = guesses(path)
    return ((uncertain or guess == "application/octet-stream") and
            file_head == file_whole == "application/octet-stream")


# Screens whose natural numbering starts with another format's first bytes. The rest of
# the pixel area is stripes of every colour number, the table 16 distinct colours, so
# that imgtoss4 can give the picture back exactly.
CLASHES = {
    "percent": b"%",
    "postscript": b"%!PS-Adobe-3.0",
    "xml": b"<?xml version=",
    "gif8": b"GIF8",
    "jpeg": b"\xff\xd8\xff",
    "tga": b"\x00\x00\x0a\x00",
}
TABLE = bytes([0, 8, 7, 15, 112, 120, 119, 127, 34, 38, 102, 68, 85, 17, 51, 53])


def clashing_screen(head):
    pixels = bytearray(((i // 128) % 16) * 0x11 for i in range(24576))
    pixels[:len(head)] = head
    return bytes(pixels) + TABLE + TABLE + b"\xff" * 9


class ContentGuess(InProcessPixbuf):
    """Every screen the project writes is taken for what it is by programs that guess a
    file's type from its content: GIO (and so GdkPixbuf by name) and file(1)."""
    tools = ["file"]

    def tool(self, name, *args):
        return subprocess.run([os.path.join(OPTS.build, "bin", name)] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)

    def opens_as_screen(self, path, expected):
        fmt, _, _ = self.GdkPixbuf.Pixbuf.get_file_info(path)
        return fmt.get_name() == "ss4" and self.packed(self.GdkPixbuf.Pixbuf.new_from_file(path)) == expected

    def natural(self, name, head):
        path = os.path.join(self.ws.dir, name + "-natural.ss4")
        with open(path, "wb") as f:
            f.write(clashing_screen(head))
        png = os.path.join(self.ws.dir, name + ".png")
        self.assertEqual(self.tool("ss4topng", "-q", "-f", "-o", png, path).returncode, 0)
        return path, png

    def test_clashing_pictures_are_written_as_screens_no_one_mistakes(self):
        for name, head in CLASHES.items():
            with self.subTest(name):
                natural, png = self.natural(name, head)
                expected = raw_rgb(png)
                self.assertFalse(taken_for_what_it_is(natural) and self.opens_as_screen(natural, expected),
                                 f"the natural numbering clashes: {guesses(natural)}")
                made = os.path.join(self.ws.dir, name + ".ss4")
                result = self.tool("imgtoss4", "-q", "-f", "-o", made, png)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(taken_for_what_it_is(made), guesses(made))
                self.assertTrue(self.opens_as_screen(made, expected), "the picture comes back exactly")

    def test_every_sample_is_taken_for_what_it_is(self):
        samples = os.path.join(OPTS.source, "samples")
        for name in sorted(f for f in os.listdir(samples) if f.endswith(".ss4")):
            with self.subTest(name):
                path = os.path.join(samples, name)
                self.assertTrue(taken_for_what_it_is(path), guesses(path))
                png = os.path.join(self.ws.dir, name + ".png")
                self.assertEqual(self.tool("ss4topng", "-q", "-f", "-o", png, path).returncode, 0)
                self.assertTrue(self.opens_as_screen(path, raw_rgb(png)))

    def test_a_fixed_table_that_clashes_is_written_with_a_warning(self):
        natural, png = self.natural("fixed", CLASHES["percent"])
        made = os.path.join(self.ws.dir, "fixed.ss4")
        palette = ",".join(str(entry) for entry in TABLE)
        result = self.tool("imgtoss4", "-f", "--dither", "none", "--palette", palette, "-o", made, png)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, f"imgtoss4: {made}: warning: other programs may take this screen for"
                                        " another format\n")
        with open(made, "rb") as f, open(natural, "rb") as g:
            self.assertEqual(f.read()[:24592], g.read()[:24592], "every entry fixed: the natural numbering")
        self.assertFalse(taken_for_what_it_is(made), "the warning is borne out")
        quiet = self.tool("imgtoss4", "-q", "-f", "--dither", "none", "--palette", palette, "-o", made, png)
        self.assertEqual((quiet.returncode, quiet.stderr), (0, ""), "-q prints nothing but errors")


class QtReader:
    """QImageReader of one PyQt, in this process, with the built plugin on its path."""
    qt = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.environ["QT_PLUGIN_PATH"] = os.path.join(OPTS.build, "plugins", "qt" + cls.qt)
        module = __import__("PyQt" + cls.qt + ".QtGui", fromlist=["QtGui"])
        cls.QImageReader, cls.QImage, cls.QImageWriter = module.QImageReader, module.QImage, module.QImageWriter

    @staticmethod
    def qt_enum(cls, name):
        """PyQt6 scopes enums by their type; PyQt5 puts their values on the class."""
        return getattr(cls, name) if hasattr(cls, name) and isinstance(getattr(cls, name), type) else cls

    def packed(self, image):
        self.assertFalse(image.isNull())
        self.assertEqual((image.width(), image.height()), (W, H))
        self.assertEqual(image.format(), self.qt_enum(self.QImage, "Format").Format_RGB888)
        bits = image.constBits()
        bits.setsize(image.bytesPerLine() * H)
        data, stride = bytes(bits), image.bytesPerLine()
        return b"".join(data[y * stride:y * stride + W * 3] for y in range(H))

    def test_registered_by_key_and_type(self):
        self.assertIn(b"ss4", [bytes(f) for f in self.QImageReader.supportedImageFormats()])
        self.assertIn(b"image/x-ss4", [bytes(m) for m in self.QImageReader.supportedMimeTypes()])

    def test_files_read_as_the_decoder_shows_them(self):
        for name, (path, expected) in self.ws.screens.items():
            with self.subTest(name):
                reader = self.QImageReader(path)
                self.assertEqual(bytes(reader.format()), b"ss4")
                self.assertEqual(self.packed(reader.read()), expected)
                renamed = os.path.join(self.ws.dir, name + ".bin")
                shutil.copy(path, renamed)
                self.assertTrue(self.QImageReader(renamed).read().isNull(), "never claimed by content")
                self.assertEqual(self.packed(self.QImageReader(renamed, b"ss4").read()), expected)

    def test_a_short_file_reads_nothing(self):
        short = os.path.join(self.ws.dir, "screens", "short.ss4")
        with open(short, "wb") as f:
            f.write(b"\0" * 24616)
        reader = self.QImageReader(short)
        self.assertTrue(reader.read().isNull())
        self.assertEqual(reader.error(), self.qt_enum(self.QImageReader, "ImageReaderError").InvalidDataError)

    def test_writer_round_trip(self):
        formats = [bytes(f) for f in self.QImageWriter.supportedImageFormats()]
        if not OPTS.writes:
            self.assertNotIn(b"ss4", formats, "reading only in this build")
            return
        self.assertIn(b"ss4", formats)
        for name, (path, expected) in self.ws.screens.items():
            with self.subTest(name):
                shown = self.QImageReader(path).read()
                written = os.path.join(self.ws.dir, name + "-written.ss4")
                writer = self.QImageWriter(written)
                self.assertTrue(writer.write(shown), writer.errorString())
                self.assertEqual(os.path.getsize(written), 24617)
                self.assertEqual(self.packed(self.QImageReader(written).read()), expected)
                self.assertTrue(taken_for_what_it_is(written), guesses(written))


class PyQt6(QtReader, ClientTest):
    qt = "6"


class PyQt5(QtReader, ClientTest):
    qt = "5"


class StagedInstall(unittest.TestCase):
    """The modules as a packager stages them (DESTDIR, prefix /usr), found by clients
    where they were installed rather than in the build."""
    tools = ["gdk-pixbuf-thumbnailer"]
    READ_QT = ("import sys\n"
               "from PyQt{qt}.QtGui import QImage, QImageReader\n"
               "image = QImageReader(sys.argv[1]).read().convertToFormat(QImage.Format.Format_RGB888 if {qt} == 6"
               " else QImage.Format_RGB888)\n"
               "bits = image.constBits(); bits.setsize(image.bytesPerLine() * image.height())\n"
               "data = bytes(bits)\n"
               "sys.stdout.buffer.write(b''.join(data[y * image.bytesPerLine():y * image.bytesPerLine() + 768]"
               " for y in range(image.height())))\n")

    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="ss4stage.")
        env = dict(os.environ, DESTDIR=cls.stage)
        run([OPTS.cmake, "--install", OPTS.build, "--prefix", "/usr"], env=env)
        cls.root = os.path.join(cls.stage, "usr")
        found = [os.path.join(d, f) for d, _, files in os.walk(cls.root) for f in files]
        loaders = [f for f in found if f.endswith("/libpixbufloader-ss4.so")]
        cls.qt_dirs = {f.split("/qt")[-1][0]: os.path.dirname(os.path.dirname(f)) for f in found
                       if f.endswith("/imageformats/libqss4.so")}
        cls.ws = Workspace(module=loaders[0] if loaders else None)
        cls.loaders = loaders

    @classmethod
    def tearDownClass(cls):
        cls.ws.remove()
        shutil.rmtree(cls.stage, ignore_errors=True)

    def test_the_installed_loader_makes_thumbnails(self):
        self.assertEqual([os.path.relpath(f, self.root) for f in self.loaders],
                         ["lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-ss4.so"])
        for name, (path, expected) in self.ws.screens.items():
            with self.subTest(name):
                out = os.path.join(self.ws.dir, "thumb.png")
                run(["gdk-pixbuf-thumbnailer", "-s", "256", path, out], env=self.ws.env())
                self.assertEqual(raw_rgb(out), expected)

    def test_the_installed_qt_plugins_read_screens(self):
        self.assertEqual(sorted(self.qt_dirs), ["5", "6"] if os.path.exists(
            os.path.join(OPTS.build, "plugins/qt5")) else ["6"])
        for qt, plugin_dir in self.qt_dirs.items():
            self.assertEqual(os.path.relpath(plugin_dir, self.root), f"lib/x86_64-linux-gnu/qt{qt}/plugins")
            for name, (path, expected) in self.ws.screens.items():
                with self.subTest(qt=qt, name=name):
                    got = run([sys.executable, "-c", self.READ_QT.format(qt=qt), path],
                              env=dict(os.environ, QT_PLUGIN_PATH=plugin_dir)).stdout
                    self.assertEqual(got, expected)


class WindowClient(ClientTest):
    """A viewer under Xvfb: the screen's picture must appear in it pixel for pixel."""
    names = ("testcard", "photo", "table_from_128", "cat")

    def command(self, path):
        raise NotImplementedError

    def extra_env(self):
        return {}

    def expect_shown(self, display, name, path, expected):
        process = subprocess.Popen(self.command(path), env=display.env(self.ws, **self.extra_env()),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            found = display.wait_for_picture(expected)
            shot = os.path.join(OPTS.build, "Testing", f"{type(self).__name__.lower()}-{name}.png")
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            display.save_screenshot(shot)
            self.assertIsNotNone(found, f"the picture, 1:1, is nowhere on the screen (see {shot})")
            self.assertIsNone(process.poll(), "the viewer is still running")
        finally:
            stop(process)

    def test_shows_the_picture_one_to_one(self):
        display = Display(self.ws)
        try:
            for name in (n for n in self.names if n in self.ws.screens):
                path, expected = self.ws.screens[name]
                with self.subTest(name):
                    self.expect_shown(display, name, path, expected)
        finally:
            display.close()


class Eog(WindowClient):
    """Eye of GNOME, a gdk-pixbuf viewer; images smaller than its window are shown at 100 %."""
    tools = ["eog"]

    def command(self, path):
        return ["eog", "--new-instance", path]

    def extra_env(self):
        return {"GDK_BACKEND": "x11"}

    def test_shows_screens_made_elsewhere_that_begin_like_another_format(self):
        """Their first bytes only begin PostScript, XML or JPEG, and Eye of GNOME goes by
        the name (docs/plugins.md has the clients that do not)."""
        with open(self.ws.screens["testcard"][0], "rb") as f:
            card = f.read()
        display = Display(self.ws)
        try:
            for name, head in (("postscript", b"%!PS"), ("xml", b"<?xml"), ("jpeg_start", b"\xff\xd8\xff\xe0")):
                path = os.path.join(self.ws.dir, name + ".ss4")
                with open(path, "wb") as f:
                    f.write(head + card[len(head):])
                png = os.path.join(self.ws.dir, name + "-decoder.png")
                run([os.path.join(OPTS.build, "bin/ss4topng"), "-q", "-o", png, path])
                with self.subTest(name):
                    self.expect_shown(display, name, path, raw_rgb(png))
        finally:
            display.close()


class Qimgv(WindowClient):
    """qimgv, a Qt 5 viewer; it fits pictures to its window without enlarging them."""
    tools = ["qimgv"]

    def command(self, path):
        return ["qimgv", path]

    def extra_env(self):
        return {"QT_PLUGIN_PATH": os.path.join(OPTS.build, "plugins", "qt5"), "QT_QPA_PLATFORM": "xcb"}


class PcmanfmQt(ClientTest):
    """pcmanfm-qt, LXQt's file manager (Qt 5), making thumbnails of a folder of screens
    through the thumbnailer entry; with the Qt 5 plugin it reads them by content alone
    and makes none (docs/plugins.md says why)."""
    tools = ["pcmanfm-qt", "Xvfb", "dbus-daemon", "import"]
    SYSTEM_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/libqss4.so"

    def thumbnails(self, plugin_path, wait_for):
        """The thumbnails pcmanfm-qt leaves in a fresh cache: file name -> path."""
        cache = os.path.join(self.ws.dir, "cache", "thumbnails")
        shutil.rmtree(cache, ignore_errors=True)
        entries = os.path.join(self.ws.dir, "data", "thumbnailers")
        os.makedirs(entries, exist_ok=True)
        with open(os.path.join(entries, "ss4.thumbnailer"), "w") as f:
            f.write("[Thumbnailer Entry]\nExec=%s -s %%s %%i %%o\nMimeType=image/x-ss4;\n"
                    % os.path.join(OPTS.build, "bin", "ss4-thumbnailer"))
        folder = os.path.join(self.ws.dir, "screens")
        names = sorted(os.listdir(folder))
        display = Display(self.ws)
        extra = {"QT_QPA_PLATFORM": "xcb"}
        if plugin_path:
            extra["QT_PLUGIN_PATH"] = plugin_path
        process = subprocess.Popen(["pcmanfm-qt", folder], env=display.env(self.ws, **extra),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        by_uri = {hashlib.md5(("file://" + os.path.join(folder, n)).encode()).hexdigest() + ".png": n for n in names}
        found = {}
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not wait_for(found):
                for sub in ("normal", "large"):
                    d = os.path.join(cache, sub)
                    for t in os.listdir(d) if os.path.isdir(d) else []:
                        if t in by_uri:
                            found[by_uri[t]] = os.path.join(d, t)
                time.sleep(0.3)
            time.sleep(1)  # a thumbnail being written
        finally:
            stop(process)
            display.close()
        return found

    def test_thumbnails_through_the_thumbnailer(self):
        if os.path.exists(self.SYSTEM_PLUGIN):
            self.skipTest("the system's Qt 5 holds the plugin: pcmanfm-qt would make no thumbnails")
        screens = {os.path.basename(path): path for path, _ in self.ws.screens.values()}
        found = self.thumbnails(None, lambda f: len(f) == len(screens))
        self.assertEqual(sorted(found), sorted(screens))
        for name, thumb in found.items():
            with self.subTest(name):
                own = os.path.join(self.ws.dir, "own-thumb.png")
                run([os.path.join(OPTS.build, "bin", "ss4-thumbnailer"), "-s", "128", screens[name], own])
                self.assertEqual(raw_rgb(thumb), raw_rgb(own))

    def test_with_the_qt5_plugin_none(self):
        # A PNG beside the screens gets its thumbnail from Qt: once it is there, the
        # screens before it in the folder have had their turn.
        png = os.path.join(self.ws.dir, "screens", "zz-picture.png")
        shutil.copy(os.path.join(self.ws.dir, "testcard-decoder.png"), png)
        try:
            found = self.thumbnails(os.path.join(OPTS.build, "plugins", "qt5"), lambda f: "zz-picture.png" in f)
        finally:
            os.remove(png)
        self.assertEqual(sorted(found), ["zz-picture.png"])


def main():
    global OPTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--writes", type=int, default=0, help="1 when the Qt plugins can write")
    parser.add_argument("client")
    OPTS, rest = parser.parse_known_args()
    OPTS.build, OPTS.source = os.path.abspath(OPTS.build), os.path.abspath(OPTS.source)
    cls = globals()[OPTS.client]
    needed = cls.tools + ["update-mime-database", "convert", "identify", QUERY_LOADERS]
    if issubclass(cls, WindowClient):
        needed += ["Xvfb", "import", "dbus-daemon"]
    missing = [t for t in needed if shutil.which(t) is None]
    if missing:
        print("skipped: not installed:", " ".join(missing), "(scripts/setup installs them)")
        return 77
    if OPTS.client.startswith("PyQt"):
        try:
            __import__("PyQt" + cls.qt + ".QtGui")
        except ImportError:
            print(f"skipped: PyQt{cls.qt} is not installed (scripts/setup installs it)")
            return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(cls)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
