#!/usr/bin/python3
"""The web edition in a real headless chromium: screens shown exactly, leafing, saving,
the converter's screens byte for byte against imgtoss4's, bad files, no other origin,
and the page working offline after a first visit.

usage: web_test.py --site DIR --imgtoss4 PATH --ss4topng PATH --samples DIR
"""
import argparse
import base64
import functools
import http.server
import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ARGS = None
# The page sets this once its core is loaded and its controls are live.
READY = "return document.documentElement.dataset.ready === 'true'"
MIN_SCREEN_FILE_SIZE = 24617
# The accessibility checker, installed by scripts/setup at the version web/package-lock.json pins.
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "node_modules", "axe-core",
                   "axe.min.js")


# --- PNG files, read and written here so the test needs nothing beyond Debian's python3.

def read_png(data):
    """(width, height, [chunk types], RGB bytes) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, types, idat = 8, [], b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        types.append(kind.decode())
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if channels == 4:
        pixels = b"".join(pixels[i:i + 3] for i in range(0, len(pixels), 4))
    return width, height, types, pixels


def write_png(path, width, height, rgb, alpha=False):
    """An 8-bit RGB PNG (or with alpha, RGBA) without colour-space chunks."""
    stride = width * (4 if alpha else 3)
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def scaled(rgb, zoom):
    """A 256x192 RGB picture with each pixel repeated zoom times across and down."""
    return b"".join(rgb[((y // zoom) * 256 + x // zoom) * 3:((y // zoom) * 256 + x // zoom) * 3 + 3]
                    for y in range(192 * zoom) for x in range(256 * zoom))


def photo_like(width, height):
    """Gradients, stripes and a checker: every step of the encoder has work to do."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes((int(127 + 127 * math.sin(x / 17.0)), 255 * y // height,
                          (x * y) % 256 if (x // 40 + y // 40) % 2 else 200))
    return bytes(out)


# --- The site, served on a free loopback port (a secure origin, so the service
# worker registers), and the browser.

class Server:
    def __init__(self, site):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
        self.port = self.httpd.server_port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_browser(downloads, extra=()):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1100", *extra):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def wait_for(condition, timeout=20, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ss4web-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        # A copy, which the test of a new version changes.
        cls.site = os.path.join(cls.work, "site")
        shutil.copytree(ARGS.site, cls.site)
        cls.server = Server(cls.site)
        cls.url = f"http://127.0.0.1:{cls.server.port}/"
        cls.driver = start_browser(cls.downloads)
        cls.picture = os.path.join(cls.work, "picture.png")
        write_png(cls.picture, 333, 211, photo_like(333, 211))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.driver.get(self.url)
        self.wait_ready()
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))

    def tearDown(self):
        # The converter keeps its settings over reloads: each test starts from the defaults.
        self.forget_settings()

    # --- helpers
    def wait_ready(self):
        wait_for(lambda: self.js(READY), what="the page")

    def forget_settings(self):
        self.js("localStorage.clear()")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open(self, *paths):
        self.driver.find_element(By.ID, "files").send_keys("\n".join(paths))

    def message(self):
        return self.js("const m = document.getElementById('message'); return m.hidden ? '' : m.textContent")

    def position(self):
        return self.driver.find_element(By.ID, "position").text

    def canvas(self):
        """(width, height, RGB bytes) of #screen, once it shows the file named in #position
        (which names a file as soon as it is chosen, before it is read and drawn)."""
        wait_for(lambda: self.js("return document.getElementById('position').textContent"
                                 "  .startsWith(document.getElementById('screen').dataset.file || '')"),
                 what="the file drawn")
        url = self.js("return document.getElementById('screen').toDataURL('image/png')")
        width, height, _, pixels = read_png(base64.b64decode(url.split(",", 1)[1]))
        return width, height, pixels

    def file(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def native_png(self, screen, zoom):
        out = os.path.join(self.work, f"native-{zoom}.png")
        subprocess.run([ARGS.ss4topng, "-q", "-f", "-z", str(zoom), "-o", out, screen], check=True)
        with open(out, "rb") as f:
            return read_png(f.read())

    def downloaded(self, name):
        path = os.path.join(self.downloads, name)
        wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), what=f"download {name}")
        with open(path, "rb") as f:
            return f.read()

    def wait_final(self):
        wait_for(lambda: self.js("const c = document.getElementById('screen');"
                                 "return c.dataset.state === 'final' && c.getAttribute('aria-busy') === 'false'"
                                 " && !document.getElementById('converter').hidden"
                                 " && document.getElementById('position').textContent.startsWith(c.dataset.file)"),
                 timeout=60, what="the full result")

    def entries(self):
        """The look-up table as the page shows it: [(colour, fixed)] of its 16 entries."""
        labels = self.js("return [...document.querySelectorAll('#clut .swatch')].map(b => b.getAttribute('aria-label'))")
        return [(int(l.split("colour ")[1].split(" ")[0]), l.endswith("(fixed)")) for l in labels]

    def fixed(self):
        return [c for c, f in self.entries() if f]

    def fix(self, entry, colour):
        """Fixes an entry of the table at a colour, by the mouse."""
        self.driver.find_elements(By.CSS_SELECTOR, "#clut .swatch")[entry].click()
        self.driver.find_element(By.CSS_SELECTOR, f"#picker .swatch[aria-label='colour {colour}']").click()

    def zoom(self, z):
        self.driver.find_element(By.CSS_SELECTOR, f"#zoom button[data-zoom='{z}']").click()

    def pressed(self):
        """The zoom buttons shown pressed."""
        return self.js("return [...document.querySelectorAll('#zoom [aria-pressed=true]')].map(b => b.textContent)")

    def zoom_shown(self):
        return self.js("return document.getElementById('zoom-shown').textContent")

    # --- the viewer
    def test_screen_pixels_equal_the_decoders_at_x1_and_x2(self):
        self.assertEqual(self.js("return document.querySelector('#zoom [aria-pressed=true]').textContent"), "x2")
        labels = self.js("return [...document.querySelectorAll('#zoom button')].map(b => b.textContent)")
        self.assertEqual(labels[:3], ["x1", "x2", "x3"])
        for sample in ("photo.ss4", "testcard.ss4"):
            screen = os.path.join(ARGS.samples, sample)
            self.open(screen)
            wait_for(lambda: self.position() == sample, what=sample)
            for zoom in (2, 1):
                self.zoom(zoom)
                width, height, pixels = self.canvas()
                native = self.native_png(screen, zoom)
                self.assertEqual((width, height), (256 * zoom, 192 * zoom))
                self.assertEqual(pixels, native[3], f"{sample} at x{zoom}")
            self.assertEqual(self.js("return getComputedStyle(document.getElementById('screen')).imageRendering"),
                             "pixelated")
        # A further zoom that fits the window repeats each screen pixel.
        self.zoom(3)
        width, height, pixels = self.canvas()
        x1 = self.native_png(screen, 1)[3]
        self.assertEqual((width, height), (768, 576))
        for x, y in ((0, 0), (767, 575), (301, 422)):
            at, src = (y * width + x) * 3, ((y // 3) * 256 + x // 3) * 3
            self.assertEqual(pixels[at:at + 3], x1[src:src + 3])

    def test_short_and_unreadable_files_give_a_message_and_the_page_goes_on(self):
        cases = [
            ("short.ss4", bytes(MIN_SCREEN_FILE_SIZE - 1), "short.ss4: wrong size"),
            ("EMPTY.SS4", b"", "EMPTY.SS4: wrong size"),
            ("notes.txt", b"these are not pixels\n" * 40, "notes.txt: not a picture"),
            ("broken.png", b"\x89PNG\r\n\x1a\n" + bytes(200), "broken.png: damaged picture"),
        ]
        good = os.path.join(ARGS.samples, "photo.ss4")
        for name, data, expected in cases:
            with self.subTest(name=name):
                self.open(self.file(name, data))
                wait_for(lambda: expected in self.message(), what=expected)
                self.assertTrue(self.js("return document.getElementById('save-png').disabled"))
                self.open(good)
                wait_for(lambda: self.position() == "photo.ss4" and not self.message(), what="the good file")
                self.assertEqual(self.canvas()[2], self.native_png(good, 2)[3])

    def test_a_picture_over_50_megapixels_is_refused_from_its_header(self):
        # Only the header: the page must refuse it before decoding a pixel.
        ihdr = struct.pack(">IIBBBBB", 8000, 7000, 8, 2, 0, 0, 0)
        data = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr +
                struct.pack(">I", zlib.crc32(b"IHDR" + ihdr)))
        self.open(self.file("huge.png", data))
        wait_for(lambda: "huge.png: picture too large (8000x7000 pixels; at most 50 megapixels)" in self.message(),
                 what="the size refusal")

    def test_several_files_leaf_in_natural_order_without_wrapping(self):
        with open(os.path.join(ARGS.samples, "photo.ss4"), "rb") as f:
            photo = f.read()
        folder = os.path.join(self.work, "leaf")
        os.makedirs(folder, exist_ok=True)
        names = ["b10.ss4", "B2.ss4", "a1.SS4", "b2x.ss4"]
        paths = []
        for n in names:
            paths.append(os.path.join(folder, n))
            with open(paths[-1], "wb") as f:
                f.write(photo)
        self.open(*paths)
        order = ["a1.SS4", "B2.ss4", "b2x.ss4", "b10.ss4"]
        shown = lambda: self.position().split(" (")[0]
        wait_for(lambda: shown() == order[0], what="the first file")
        body = self.driver.find_element(By.TAG_NAME, "body")
        seen = [shown()]
        for key in (Keys.ARROW_RIGHT, Keys.PAGE_DOWN, Keys.SPACE):
            body.send_keys(key)
            seen.append(shown())
        self.assertEqual(seen, order)
        body.send_keys(Keys.ARROW_RIGHT)  # no wrap
        self.assertEqual(shown(), order[-1])
        for key, expected in ((Keys.HOME, 0), (Keys.ARROW_LEFT, 0), (Keys.END, 3), (Keys.PAGE_UP, 2),
                              (Keys.BACKSPACE, 1)):
            body.send_keys(key)
            self.assertEqual(shown(), order[expected])
        self.assertIn("(2 of 4)", self.position())

    def test_save_png_writes_the_shown_pixels_at_the_shown_zoom(self):
        screen = os.path.join(ARGS.samples, "testcard.ss4")
        self.open(screen)
        wait_for(lambda: self.position() == "testcard.ss4", what="the screen")
        for zoom in (2, 1):
            self.zoom(zoom)
            self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.CONTROL, "s")
            data = self.downloaded("testcard.png")
            width, height, types, pixels = read_png(data)
            self.assertEqual((width, height), (256 * zoom, 192 * zoom))
            self.assertEqual(types, ["IHDR", "IDAT", "IEND"])
            self.assertEqual(data[24:26], b"\x08\x02")  # 8-bit RGB
            self.assertEqual(pixels, self.native_png(screen, zoom)[3])
            path = os.path.join(self.downloads, "testcard.png")
            check = subprocess.run(["pngcheck", path], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            os.remove(path)

    def test_dropped_and_pasted_files_open_as_opened_ones(self):
        def transfer(event, files):
            self.js("""const [event, files] = arguments;
                       const dt = new DataTransfer();
                       for (const [name, type, b64] of files) {
                         dt.items.add(new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], name, {type}));
                       }
                       const e = event === 'drop'
                         ? new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true})
                         : new ClipboardEvent('paste', {clipboardData: dt, bubbles: true, cancelable: true});
                       document.body.dispatchEvent(e);""", event, files)

        def entry(path, name, type=""):
            with open(path, "rb") as f:
                return [name, type, base64.b64encode(f.read()).decode()]

        testcard = os.path.join(ARGS.samples, "testcard.ss4")
        transfer("drop", [entry(testcard, "testcard.ss4"), entry(os.path.join(ARGS.samples, "photo.ss4"), "photo.ss4")])
        wait_for(lambda: self.position() == "photo.ss4 (1 of 2)", what="the dropped files")
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
        wait_for(lambda: self.position() == "testcard.ss4 (2 of 2)", what="the second dropped file")
        self.assertEqual(self.canvas()[2], self.native_png(testcard, 2)[3])

        transfer("paste", [entry(self.picture, "image.png", "image/png")])
        wait_for(lambda: self.position() == "pasted", what="the pasted picture")
        self.wait_final()
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("pasted.ss4"), self.native_screen([]))

    def test_on_a_high_density_display_each_pixel_covers_whole_device_pixels(self):
        driver = start_browser(self.downloads, ["--force-device-scale-factor=1.5"])
        try:
            driver.get(self.url)
            wait_for(lambda: driver.execute_script(READY), what="the page")
            driver.find_element(By.ID, "files").send_keys(os.path.join(ARGS.samples, "photo.ss4"))
            wait_for(lambda: driver.find_element(By.ID, "position").text == "photo.ss4", what="the screen")
            for zoom in (2, 1):
                driver.find_element(By.CSS_SELECTOR, f"#zoom button[data-zoom='{zoom}']").click()
                ratio, width, height, shown = driver.execute_script(
                    "const c = document.getElementById('screen'); const r = c.getBoundingClientRect();"
                    "return [devicePixelRatio, c.width, c.height, [r.width, r.height]]")
                self.assertEqual(ratio, 1.5)
                self.assertEqual((width, height), (256 * zoom, 192 * zoom))
                # Two device pixels for every canvas pixel: 1.5 rounded up.
                self.assertAlmostEqual(shown[0] * ratio, 2 * width, delta=0.1)
                self.assertAlmostEqual(shown[1] * ratio, 2 * height, delta=0.1)
        finally:
            driver.quit()

    def test_converter_settings_stay_while_leafing_and_exif_orientation_is_applied(self):
        # A 60x20 JPEG whose EXIF orientation (6) turns it upright as 20x60.
        plain = os.path.join(self.work, "plain.jpg")
        subprocess.run(["convert", "-size", "60x20", "xc:red", plain], check=True)
        with open(plain, "rb") as f:
            jpeg = f.read()
        tiff = b"MM\0*" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack(">I", 0)
        app1 = b"Exif\0\0" + tiff
        turned = self.file("b-turned.jpg", jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])
        screen = os.path.join(ARGS.samples, "photo.ss4")
        self.open(screen, turned)
        wait_for(lambda: self.position().startswith("b-turned.jpg"), what="the picture")
        self.wait_final()
        self.assertIn("20×60", self.driver.find_element(By.ID, "measure").text)
        self.set_controls({"dither": "none", "colours": "3"})
        self.wait_final()
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.ARROW_RIGHT)
        wait_for(lambda: self.position().startswith("photo.ss4"), what="the screen")
        self.assertEqual(self.canvas()[2], self.native_png(screen, 2)[3])
        body.send_keys(Keys.ARROW_LEFT)
        wait_for(lambda: self.position().startswith("b-turned.jpg"), what="the picture again")
        self.wait_final()
        self.assertEqual(self.js("return [dither.value, colours.value]"), ["none", "3"])
        self.assertIn("dither none", self.driver.find_element(By.ID, "measure").text)

    def test_a_translucent_png_gives_imgtoss4s_screen(self):
        # Every alpha from 0 to 255 over colours a premultiplied canvas would round.
        width, height = 256, 120
        rgba = bytearray()
        for y in range(height):
            for x in range(width):
                rgba += bytes((x, (7 * y) % 256, (x * y) % 251, x if y < 60 else (x * 37 + y) % 256))
        path = os.path.join(self.work, "translucent.png")
        write_png(path, width, height, bytes(rgba), alpha=True)
        self.open(path)
        self.wait_final()
        self.set_controls({"background": "37"})
        self.driver.find_element(By.ID, "save-screen").click()
        out = os.path.join(self.work, "native-translucent.ss4")
        subprocess.run([ARGS.imgtoss4, "-q", "-f", "--background", "37", "-o", out, path], check=True)
        with open(out, "rb") as f:
            self.assertEqual(self.downloaded("translucent.ss4"), f.read())
        self.assertTrue(self.js("return document.getElementById('note').hidden"), "this browser reads it exactly")

    def test_a_first_visit_offers_a_sample_and_explains_what_it_shows(self):
        self.assertTrue(self.driver.find_element(By.ID, "try-sample").is_displayed())
        self.assertIn("Open or drop", self.driver.find_element(By.ID, "hint").text)
        self.driver.find_element(By.ID, "try-sample").click()
        wait_for(lambda: self.position() == "sample-cat.jpg (1 of 2)", what="the sample photo")
        self.wait_final()
        self.assertFalse(self.driver.find_element(By.ID, "try-sample").is_displayed())
        # Plain words: the table, letting it go, and the measure where it is shown.
        self.assertEqual(self.js("return document.querySelector('#clut').closest('fieldset')"
                                 ".querySelector('legend').textContent"), "16 colours of 128")
        self.assertEqual(self.driver.find_element(By.ID, "unfix").text, "Let the encoder choose all")
        self.assertIn("error", self.driver.find_element(By.ID, "measure").text)
        help = self.driver.find_element(By.ID, "measure-help")
        self.assertTrue(help.is_displayed())
        self.assertIn("lower is closer", help.text)
        self.assertEqual(self.js("return document.getElementById('compare').selectedOptions[0].textContent"),
                         "beside the result" if self.js(
                             "return document.getElementById('result-pane').getBoundingClientRect().top ==="
                             " document.getElementById('source-pane').getBoundingClientRect().top")
                         else "above the result")
        # The sample screen is the project's own, shown exactly.
        self.driver.find_element(By.ID, "next").click()
        wait_for(lambda: self.position() == "sample-cat.ss4 (2 of 2)", what="the sample screen")
        self.assertEqual(self.canvas()[2], self.native_png(os.path.join(ARGS.samples, "cat.ss4"), 2)[3])
        self.assertTrue(self.js("return document.getElementById('measure-help').offsetParent === null"),
                        "no measure, no words about it")

    def test_notes_and_messages_do_not_move_the_pictures(self):
        self.open(self.picture)
        self.wait_final()
        frame = self.js("return document.getElementById('frame').getBoundingClientRect().top")
        with open(self.picture, "rb") as f:
            self.open(self.file("named.ss4", f.read()))
        self.wait_final()
        self.assertFalse(self.js("return document.getElementById('note').hidden"))
        self.assertEqual(self.js("return document.getElementById('frame').getBoundingClientRect().top"), frame)
        self.open(self.file("bad.png", b"\x89PNG\r\n\x1a\n" + bytes(50)))
        wait_for(lambda: "damaged picture" in self.message(), what="the message")
        self.assertEqual(self.js("return document.getElementById('frame').getBoundingClientRect().top"), frame)

    def test_the_16_entries_are_one_tab_stop_moved_in_by_the_arrows(self):
        self.open(self.picture)
        self.wait_final()
        stops = "return [...document.querySelectorAll('#clut .swatch')].filter(b => b.tabIndex === 0).length"
        self.assertEqual(self.js(stops), 1)
        self.js("document.getElementById('unfix').focus()")
        self.driver.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
        active = lambda: self.js("return document.activeElement.getAttribute('aria-label') || document.activeElement.id")
        self.assertTrue(active().startswith("entry 0:"), active())
        for key in (Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_DOWN):
            self.driver.switch_to.active_element.send_keys(key)
        self.assertTrue(active().startswith("entry 10:"), active())
        self.assertEqual(self.js(stops), 1)
        # Tab leaves the table at once, and coming back finds the entry last used.
        self.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(active(), "unfix")
        self.driver.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
        self.assertTrue(active().startswith("entry 10:"), active())

    def test_control_borders_stand_out_in_both_themes(self):
        def luminance(css):
            channels = [int(v) / 255 for v in css[css.index("(") + 1:css.index(")")].split(",")[:3]]
            linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
            return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]

        def contrast(a, b):
            la, lb = sorted((luminance(a), luminance(b)))
            return (lb + 0.05) / (la + 0.05)
        self.open(self.picture)
        self.wait_final()
        try:
            for scheme in ("dark", "light"):
                self.colour_scheme(scheme)
                for control, around in (("#save-png", "header"), ("#fit", "body"), ("#aspect", "body"),
                                        ("#clut .swatch", "body"), ("#reset", "body")):
                    border, back = self.js("return [getComputedStyle(document.querySelector(arguments[0])).borderTopColor,"
                                           " getComputedStyle(document.querySelector(arguments[1])).backgroundColor]",
                                           control, around)
                    self.assertGreaterEqual(contrast(border, back), 3, f"{control} in the {scheme} theme")
        finally:
            self.colour_scheme("")

    def test_the_split_position_is_kept_with_the_settings(self):
        self.open(self.picture)
        self.wait_final()
        self.set_controls({"compare": "split"})
        handle = self.driver.find_element(By.ID, "split-handle")
        self.js("arguments[0].focus()", handle)
        self.driver.switch_to.active_element.send_keys(Keys.SHIFT, Keys.ARROW_RIGHT)
        self.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(handle.get_attribute("aria-valuenow"), "61")
        self.driver.get(self.url)
        self.wait_ready()
        self.open(self.picture)
        self.wait_final()
        self.assertEqual(self.driver.find_element(By.ID, "split-handle").get_attribute("aria-valuenow"), "61")
        self.driver.find_element(By.ID, "reset").click()
        self.assertEqual(self.driver.find_element(By.ID, "split-handle").get_attribute("aria-valuenow"), "50")

    def test_copy_puts_the_screen_on_the_clipboard_as_a_png(self):
        self.driver.execute_cdp_cmd(
            "Browser.grantPermissions", {"origin": self.url.rstrip("/"),
                                         "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        screen = os.path.join(ARGS.samples, "testcard.ss4")
        self.open(screen)
        wait_for(lambda: self.position() == "testcard.ss4", what="the screen")
        self.zoom(1)
        self.driver.find_element(By.ID, "copy-png").click()
        wait_for(lambda: "Copied" in self.js("return document.getElementById('note').textContent"), what="the copy")
        data = self.driver.execute_async_script("""const done = arguments[0];
            navigator.clipboard.read().then(async items => {
              const blob = await items[0].getType('image/png');
              const bytes = new Uint8Array(await blob.arrayBuffer());
              let text = '';
              for (const b of bytes) text += String.fromCharCode(b);
              done(btoa(text));
            }, e => done('failed: ' + e));""")
        self.assertFalse(data.startswith("failed"), data)
        width, height, _, pixels = read_png(base64.b64decode(data))
        self.assertEqual((width, height), (256, 192))
        self.assertEqual(pixels, self.native_png(screen, 1)[3])

    def test_the_source_pane_shows_the_original_or_the_fitted_picture(self):
        # Lines one pixel apart: fitted to the screen they blur to grey, the original
        # keeps them.
        width, height = 1024, 768
        rows = [b"\xff\xff\xff" * width if y % 2 else b"\0\0\0" * width for y in range(height)]
        fine = os.path.join(self.work, "fine.png")
        write_png(fine, width, height, b"".join(rows))
        self.open(fine)
        self.wait_final()
        spread = """const c = document.getElementById('source');
                    const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2) - 8, 1, 16).data;
                    let most = 0, least = 255;
                    for (let i = 0; i < d.length; i += 4) { most = Math.max(most, d[i]); least = Math.min(least, d[i]); }
                    return [c.width, most - least]"""
        fitted_width, fitted_spread = self.js(spread)
        self.assertLess(fitted_spread, 40)
        self.set_controls({"source-kind": "original"})
        wait_for(lambda: self.js(spread)[1] > 200, what="the original's lines")
        self.assertEqual(self.js(spread)[0], 256 * 4, "the original's own pixels, four to a screen pixel")
        self.assertIn("the original picture", self.driver.find_element(By.ID, "legend").text)
        self.set_controls({"source-kind": "fitted"})
        self.assertEqual(self.js(spread), [fitted_width, fitted_spread])

    def test_an_svg_drawing_opens_in_the_converter(self):
        drawing = self.file("drawing.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="120" height="90">'
                                           b'<rect width="120" height="90" fill="#36c"/></svg>')
        self.open(drawing)
        self.wait_final()
        self.assertIn("drawing.svg 120×90", self.driver.find_element(By.ID, "measure").text)
        self.assertEqual(self.message(), "")

    # --- the converter
    def set_controls(self, values):
        self.js("""for (const [id, value] of Object.entries(arguments[0])) {
                     const e = document.getElementById(id);
                     e.value = value;
                     e.dispatchEvent(new Event('input', {bubbles: true}));
                   }""", values)

    def native_screen(self, options):
        out = os.path.join(self.work, "native.ss4")
        subprocess.run([ARGS.imgtoss4, "-q", "-f", *options, "-o", out, self.picture], check=True)
        with open(out, "rb") as f:
            return f.read()

    def test_converted_screens_are_imgtoss4s_bytes(self):
        cases = [
            ("defaults", {}, [], []),
            ("options", {"fit": "1", "aspect": "1.2", "resample": "1", "background": "5", "colours": "9",
                         "dither": "atkinson", "strength": "70"}, [0, 127],
             ["--fill", "--pixel-aspect", "6:5", "--resample", "nearest", "--background", "5", "--colours", "9",
              "--dither", "atkinson", "--strength", "70", "--palette", "0,127"]),
            ("stretch", {"fit": "2", "colours": "4", "dither": "bayer8"}, [],
             ["--stretch", "--colours", "4", "--dither", "bayer8"]),
            ("a ratio", {"aspect": "4:3", "dither": "pattern"}, [], ["--pixel-aspect", "4:3", "--dither", "pattern"]),
        ]
        for name, controls, fixed, native in cases:
            with self.subTest(case=name):
                self.forget_settings()
                self.driver.get(self.url)
                for n in os.listdir(self.downloads):
                    os.remove(os.path.join(self.downloads, n))
                self.open(self.picture)
                self.wait_final()
                for entry, colour in enumerate(fixed):
                    self.fix(entry, colour)
                self.set_controls(controls)
                # Saved at once, the screen still being made: the page waits for the full result.
                self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.CONTROL, Keys.SHIFT, "s")
                self.assertEqual(self.downloaded("picture.ss4"), self.native_screen(native))

    def test_the_preview_comes_first_and_the_table_fixes_a_picked_colour(self):
        self.open(self.picture)
        self.wait_final()
        states = self.js("""const c = document.getElementById('screen'); window.seen = [];
                            new MutationObserver(() => seen.push(c.dataset.state))
                              .observe(c, {attributes: true, attributeFilter: ['data-state']});
                            return c.dataset.state""")
        self.assertEqual(states, "final")
        # Picking colour 127 for entry 2 fixes entries 0 and 1 at their present colours.
        before = self.entries()
        self.fix(2, 127)
        self.wait_final()
        self.assertEqual(self.fixed(), [before[0][0], before[1][0], 127])
        self.assertEqual(self.entries()[2], (127, True))
        self.assertIn("preview", self.js("return seen"))
        self.assertEqual(self.js("return seen[seen.length - 1]"), "final")
        palette = ",".join(str(c) for c in self.fixed())
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen(["--palette", palette]))

    def test_a_colour_is_fixed_from_the_keyboard(self):
        self.open(self.picture)
        self.wait_final()
        first = self.driver.find_elements(By.CSS_SELECTOR, "#clut .swatch")[0]
        self.js("arguments[0].focus()", first)
        active = lambda: self.js("return document.activeElement.getAttribute('aria-label')")
        body = self.driver.switch_to.active_element
        body.send_keys(Keys.ARROW_RIGHT)  # moves in the table; does not leaf
        self.assertTrue(active().startswith("entry 1:"))
        body = self.driver.switch_to.active_element
        body.send_keys(Keys.ARROW_LEFT)
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertFalse(self.js("return document.getElementById('picker').hidden"))
        self.driver.switch_to.active_element.send_keys(Keys.END)
        self.assertEqual(active(), "colour 127")
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_final()
        self.assertEqual(self.fixed(), [127])
        self.assertEqual(self.entries()[0], (127, True))
        # Save PNG: the result's picture at the zoom shown.
        self.driver.switch_to.active_element.send_keys(Keys.CONTROL, "s")
        native = self.file("native-fixed.ss4", self.native_screen(["--palette", "127"]))
        self.assertEqual(read_png(self.downloaded("picture.png"))[3], self.native_png(native, 2)[3])

    def test_a_converter_that_stops_is_replaced(self):
        self.open(self.picture)
        self.wait_final()
        # A dither the core does not know makes the worker give up, as an abort would.
        self.js("const d = document.getElementById('dither'); d.value = 'no such method';"
                "d.dispatchEvent(new Event('input'))")
        wait_for(lambda: "picture.png: the converter stopped" in self.message(), what="the message")
        self.set_controls({"dither": "auto"})
        self.open(self.picture)
        self.wait_final()
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen([]))

    # --- values, the picker, files (every one of these keeps to imgtoss4's bytes)
    def reason(self, id):
        return self.js("const r = document.getElementById(arguments[0] + '-reason');"
                       "return [document.getElementById(arguments[0]).getAttribute('aria-invalid'),"
                       "        r.hidden ? '' : r.textContent]", id)

    def test_a_bad_value_shows_imgtoss4s_reason_and_the_last_good_one_stays_in_use(self):
        aspect = "pixel aspect must be a number or a ratio W:H from 0.25 to 4"
        background = "background must be a machine colour number from 0 to 127"
        cases = [("aspect", "5", aspect), ("aspect", "0.2", aspect), ("aspect", "1:0", aspect),
                 ("aspect", "six", aspect), ("aspect", "", aspect), ("background", "300", background),
                 ("background", "128", background), ("background", "-1", background),
                 ("background", "4.5", background), ("background", "5x", background), ("background", "", background)]
        self.open(self.picture)
        self.wait_final()
        self.set_controls({"aspect": "6:5", "background": "9"})
        self.wait_final()
        for id, value, reason in cases:
            with self.subTest(id=id, value=value):
                self.set_controls({id: value})
                # A change asks for a new screen at once, and the result shows it busy.
                self.assertEqual(self.js("return document.getElementById('screen').getAttribute('aria-busy')"),
                                 "false", "a bad value asks for no new screen")
                self.assertEqual(self.reason(id), ["true", reason])
                self.assertEqual(self.js("return document.getElementById(arguments[0]).value", id), value)
                described = self.js("return document.getElementById(arguments[0]).getAttribute('aria-describedby')", id)
                self.assertEqual(described, f"{id}-reason")
        # The last good values are the ones in use, and a good value clears the mark.
        self.set_controls({"colours": "7"})
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"),
                         self.native_screen(["--pixel-aspect", "6:5", "--background", "9", "--colours", "7"]))
        self.set_controls({"background": " 12", "aspect": "0.75"})
        self.assertEqual([self.reason("background"), self.reason("aspect")], [["false", ""], ["false", ""]])

    def test_the_picker_lies_over_the_page_closes_outside_and_picks_the_background(self):
        self.open(self.picture)
        self.wait_final()
        rect = "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height]"
        compare = self.js(rect, "#compare")
        hidden = lambda: self.js("return document.getElementById('picker').hidden")
        entry = self.driver.find_elements(By.CSS_SELECTOR, "#clut .swatch")[3]
        entry.click()
        self.assertFalse(hidden())
        self.assertEqual(self.js(rect, "#compare"), compare, "opening the picker moves the layout")
        self.assertEqual(entry.get_attribute("aria-expanded"), "true")
        entry.click()
        self.assertTrue(hidden(), "its entry again closes it")
        for outside in ("h1", "#measure", "#screen"):
            entry.click()
            self.assertFalse(hidden())
            self.driver.find_element(By.CSS_SELECTOR, outside).click()
            self.assertTrue(hidden(), f"a click on {outside} closes it")
        # Another entry moves it there; Esc closes it and gives the focus back.
        entry.click()
        self.driver.find_elements(By.CSS_SELECTOR, "#clut .swatch")[5].click()
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#clut .swatch")[5].get_attribute("aria-expanded"),
                         "true")
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.assertTrue(hidden())
        self.assertEqual(self.js("return document.activeElement.getAttribute('aria-label')").split(":")[0], "entry 5")

        swatch = self.driver.find_element(By.ID, "background-swatch")
        swatch.click()
        self.assertEqual(self.js("return document.getElementById('picker').getAttribute('aria-label')"),
                         "Machine colours for the background")
        self.driver.find_element(By.CSS_SELECTOR, "#picker .swatch[aria-label='colour 37']").click()
        self.assertTrue(hidden())
        self.assertEqual(self.js("return document.getElementById('background').value"), "37")
        self.assertEqual(self.js("return getComputedStyle(arguments[0]).backgroundColor", swatch),
                         self.js("return getComputedStyle(document.querySelector(\"#picker [aria-label='colour 37']\"))"
                                 ".backgroundColor"))
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen(["--background", "37"]))

        # On a phone the picker stays within the width of the window, and a touch
        # outside it closes it.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        try:
            for opener in ("#background-swatch", "#clut .swatch:nth-child(8)"):
                self.js("document.querySelector(arguments[0]).scrollIntoView(); document.querySelector(arguments[0]).click()",
                        opener)
                left, right = self.js("const r = document.getElementById('picker').getBoundingClientRect();"
                                      "return [r.left, r.right - document.documentElement.clientWidth]")
                self.assertGreaterEqual(left, 0, opener)
                self.assertLessEqual(right, 0, opener)
                # The picker keeps 8 pixels from the window's edge.
                for kind, points in (("touchStart", [{"x": 2, "y": 2}]), ("touchEnd", [])):
                    self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
                self.assertTrue(hidden(), f"a touch outside the picker of {opener} closes it")
        finally:
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_background_is_picked_from_the_keyboard(self):
        self.open(self.picture)
        self.wait_final()
        self.set_controls({"background": "3"})
        self.wait_final()
        self.js("document.getElementById('background-swatch').focus()")
        active = lambda: self.js("return document.activeElement.getAttribute('aria-label')")
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertEqual(active(), "colour 3", "the picker opens at the colour in use")
        for key in (Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_DOWN):
            self.driver.switch_to.active_element.send_keys(key)
        self.assertEqual(active(), "colour 21")  # a row of the picker is 16 colours
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertEqual(self.js("return [document.getElementById('background').value, document.activeElement.id]"),
                         ["21", "background-swatch"])
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen(["--background", "21"]))

    def test_a_picture_named_as_a_screen_opens_in_the_converter_with_a_note(self):
        def made(kind):
            path = os.path.join(self.work, f"made.{kind}")
            subprocess.run(["convert", self.picture, path], check=True)
            with open(path, "rb") as f:
                return f.read()

        with open(self.picture, "rb") as f:
            png = f.read()
        cases = [("png.ss4", png, "PNG"), ("jpeg.SS4", made("jpg"), "JPEG"), ("gif.ss4", made("gif"), "GIF"),
                 ("webp.ss4", made("webp"), "WebP")]
        for name, data, format in cases:
            with self.subTest(format=format):
                self.open(self.file(name, data))
                self.wait_final()
                note = self.js("const n = document.getElementById('note'); return n.hidden ? '' : n.textContent")
                self.assertEqual(note, f"{name} is a {format} picture, not a mode 4 screen: it opens in the converter.")
                self.assertEqual(self.message(), "")
                self.assertFalse(self.js("return document.getElementById('converter').hidden"))
                self.assertIn(f"{name} 333×211", self.driver.find_element(By.ID, "measure").text)
        # The PNG's screen is imgtoss4's of the same picture.
        self.open(self.file("png.ss4", png))
        self.wait_final()
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("png.ss4"), self.native_screen([]))
        # A screen whose first bytes merely begin a signature is still a screen.
        with open(os.path.join(ARGS.samples, "photo.ss4"), "rb") as f:
            screen = b"GIF8" + f.read()[4:]
        path = self.file("gif8.ss4", screen)
        self.open(path)
        wait_for(lambda: self.position() == "gif8.ss4", what="the screen")
        self.assertTrue(self.js("return document.getElementById('note').hidden"))
        self.assertEqual(self.canvas()[2], self.native_png(path, 2)[3])

    def test_a_file_that_fails_clears_the_screen_and_is_named(self):
        def blank():
            """The screen is empty and shows the page's surround, as a person sees it."""
            empty = self.js("""const c = document.getElementById('screen');
                               const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                               return c.classList.contains('empty') && d.every(v => v === 0)""")
            x, y, surround = self.js("""const r = document.getElementById('screen').getBoundingClientRect();
                                        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2),
                                                getComputedStyle(document.body).backgroundColor]""")
            width, _, _, pixels = read_png(base64.b64decode(self.driver.get_screenshot_as_base64()))
            shown = "rgb({}, {}, {})".format(*pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])
            return empty and shown == surround
        folder = os.path.join(self.work, "failing")
        os.makedirs(folder, exist_ok=True)
        paths = []
        for name, data in (("a.ss4", None), ("b-short.ss4", bytes(100)), ("c.png", self.picture),
                           ("d-broken.png", b"\x89PNG\r\n\x1a\n" + bytes(200))):
            if data is None or isinstance(data, str):
                shutil.copy(data or os.path.join(ARGS.samples, "photo.ss4"), os.path.join(folder, name))
            else:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            paths.append(os.path.join(folder, name))
        self.open(*paths)
        body = self.driver.find_element(By.TAG_NAME, "body")
        wait_for(lambda: self.position().startswith("a.ss4"), what="the screen")
        self.assertFalse(blank())
        body.send_keys(Keys.ARROW_RIGHT)
        wait_for(lambda: "File error! b-short.ss4: wrong size" in self.message(), what="the short file's message")
        self.assertTrue(blank())
        body.send_keys(Keys.ARROW_RIGHT)
        self.wait_final()
        self.assertFalse(blank())
        body.send_keys(Keys.ARROW_RIGHT)
        wait_for(lambda: "File error! d-broken.png: damaged picture" in self.message(), what="the damaged picture")
        self.assertTrue(blank())
        self.assertTrue(self.js("return ['converter', 'source', 'legend'].every(id => document.getElementById(id).hidden)"))
        self.assertTrue(self.position().startswith("d-broken.png"))

    def test_save_all_zips_every_screen_with_the_settings_shown(self):
        folder = os.path.join(self.work, "all")
        os.makedirs(folder, exist_ok=True)
        other = os.path.join(folder, "cat.PNG")
        write_png(other, 150, 200, photo_like(150, 200)[::-1])
        shutil.copy(self.picture, os.path.join(folder, "cat.png"))
        shutil.copy(os.path.join(ARGS.samples, "photo.ss4"), os.path.join(folder, "cat.ss4"))
        with open(os.path.join(folder, "short.ss4"), "wb") as f:
            f.write(bytes(300))
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("not a picture\n" * 20)
        shutil.copy(self.picture, os.path.join(folder, "renamed.ss4"))
        names = ["cat.png", "cat.PNG", "cat.ss4", "short.ss4", "notes.txt", "renamed.ss4"]
        self.open(*[os.path.join(folder, n) for n in names])
        wait_for(lambda: self.position().startswith("cat.PNG"), what="the first file")
        self.wait_final()
        self.set_controls({"colours": "9", "fit": "1"})
        self.wait_final()
        self.driver.find_element(By.ID, "save-all").click()
        data = self.downloaded("screens.zip")
        wait_for(lambda: "Saved screens.zip" in self.js("return document.getElementById('note').textContent"),
                 what="the note")
        self.assertEqual(self.message(), "Left out of screens.zip: notes.txt (not a picture (no reader for its format)), "
                                         "short.ss4 (wrong size).")
        options = ["--colours", "9", "--fill"]

        def native(path):
            out = os.path.join(self.work, "native-all.ss4")
            subprocess.run([ARGS.imgtoss4, "-q", "-f", *options, "-o", out, path], check=True)
            with open(out, "rb") as f:
                return f.read()

        with open(os.path.join(folder, "cat.ss4"), "rb") as f:
            screen = f.read()
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist(), ["cat.ss4", "cat-2.ss4", "cat-3.ss4", "renamed.ss4"])
            self.assertEqual(z.read("cat.ss4"), native(other))                          # cat.PNG
            self.assertEqual(z.read("cat-2.ss4"), native(self.picture))                 # cat.png
            self.assertEqual(z.read("cat-3.ss4"), screen)                               # the screen as it is
            self.assertEqual(z.read("renamed.ss4"), native(self.picture))               # a PNG named .ss4

    # --- kept and installed
    def test_settings_are_kept_over_reloads_until_reset(self):
        self.open(self.picture)
        self.wait_final()
        self.set_controls({"dither": "none", "colours": "5", "aspect": "4:3", "background": "7", "compare": "split",
                           "fit": "2", "resample": "1", "strength": "60"})
        self.fix(0, 127)
        self.wait_final()
        self.set_controls({"aspect": "nine"})  # not kept: the last good value is
        kept = {"dither": "none", "colours": "5", "aspect": "4:3", "background": "7", "compare": "split", "fit": "2",
                "resample": "1", "strength": "60"}
        values = "return Object.fromEntries(Object.keys(arguments[0]).map(id => [id, document.getElementById(id).value]))"
        self.driver.get(self.url)
        self.wait_ready()
        self.assertEqual(self.js(values, kept), kept)
        self.assertEqual(self.js("return document.getElementById('colours-value').textContent"), "5")
        self.open(self.picture)
        self.wait_final()
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen(
            ["--dither", "none", "--colours", "5", "--pixel-aspect", "4:3", "--background", "7", "--stretch",
             "--resample", "nearest", "--strength", "60", "--palette", "127"]))
        os.remove(os.path.join(self.downloads, "picture.ss4"))

        self.driver.find_element(By.ID, "reset").click()
        self.wait_final()
        defaults = {"dither": "auto", "colours": "16", "aspect": "1", "background": "0", "compare": "beside", "fit": "0",
                    "resample": "0", "strength": "100"}
        self.assertEqual(self.js(values, defaults), defaults)
        self.assertEqual(self.fixed(), [])
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen([]))
        self.driver.get(self.url)
        self.wait_ready()
        self.assertEqual(self.js(values, defaults), defaults)

    def colour_scheme(self, scheme):
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                    {"features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def test_the_page_follows_the_desktops_light_or_dark_theme(self):
        surround = "return getComputedStyle(document.body).backgroundColor"
        try:
            for scheme, colour in (("light", "rgb(248, 249, 250)"), ("dark", "rgb(32, 33, 36)")):
                self.colour_scheme(scheme)
                self.assertEqual(self.js(surround), colour, scheme)
        finally:
            self.colour_scheme("")

    def test_the_page_is_installable_and_opens_the_files_the_desktop_hands_it(self):
        wait_for(lambda: self.js("return navigator.serviceWorker.controller !== null"), what="the service worker")
        errors = self.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"]
        self.assertEqual(errors, [])
        manifest = self.driver.execute_cdp_cmd("Page.getAppManifest", {})
        self.assertEqual(manifest["errors"], [])
        data = json.loads(manifest["data"])
        self.assertEqual(data["display"], "standalone")
        self.assertEqual({(i["sizes"], i.get("purpose", "any")) for i in data["icons"]},
                         {("192x192", "any"), ("512x512", "any"), ("512x512", "maskable")})
        accepted = {e for h in data["file_handlers"] for exts in h["accept"].values() for e in exts}
        self.assertTrue({".ss4", ".png", ".jpg", ".gif", ".webp"} <= accepted, accepted)
        for icon in data["icons"]:
            with open(os.path.join(ARGS.site, icon["src"]), "rb") as f:
                width, height, _, _ = read_png(f.read())
            self.assertEqual(f"{width}x{height}", icon["sizes"])

        # The desktop hands an installed page its files through the launch queue.
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            Object.defineProperty(window, 'launchQueue', {configurable: true,
              value: {setConsumer(consumer) { window.launchConsumer = consumer; }}});"""})
        try:
            self.driver.get(self.url)
            wait_for(lambda: self.js(READY + " && typeof launchConsumer === 'function'"), what="the consumer")
            with open(os.path.join(ARGS.samples, "testcard.ss4"), "rb") as f:
                screen = base64.b64encode(f.read()).decode()
            self.js("""const file = new File([Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0))], 'launched.ss4');
                       launchConsumer({files: [{kind: 'file', name: file.name, getFile: async () => file}]});""", screen)
            wait_for(lambda: self.position() == "launched.ss4", what="the launched file")
            self.assertEqual(self.canvas()[2], self.native_png(os.path.join(ARGS.samples, "testcard.ss4"), 2)[3])
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})

    def test_every_file_of_the_site_is_kept_for_use_offline(self):
        wait_for(lambda: self.js("return navigator.serviceWorker.controller !== null"), what="the service worker")
        cached = self.driver.execute_async_script("""const done = arguments[0];
            caches.keys().then(([name]) => caches.open(name)).then(c => c.keys())
              .then(requests => done(requests.map(r => new URL(r.url).pathname.slice(1))))""")
        self.assertEqual(set(cached), (set(os.listdir(ARGS.site)) - {"sw.js"}) | {""})

    # --- accessible
    def test_axe_finds_no_serious_violation_with_a_screen_or_the_converter_in_either_theme(self):
        self.assertTrue(os.path.exists(AXE), f"{AXE} is missing: run scripts/setup")
        with open(AXE) as f:
            axe = f.read()

        def violations():
            if not self.js("return typeof axe !== 'undefined'"):
                self.js(axe)
            found = self.driver.execute_async_script(
                "axe.run(document, {resultTypes: ['violations']}).then(r => arguments[0](r.violations))")
            return [(v["id"], v["impact"], [n["target"] for n in v["nodes"]][:3]) for v in found
                    if v["impact"] in ("serious", "critical")]

        try:
            for scheme in ("dark", "light"):
                self.colour_scheme(scheme)
                with self.subTest(scheme=scheme, shown="a screen"):
                    self.open(os.path.join(ARGS.samples, "photo.ss4"))
                    wait_for(lambda: self.position() == "photo.ss4", what="the screen")
                    self.assertEqual(violations(), [])
                with self.subTest(scheme=scheme, shown="the converter"):
                    self.open(self.picture)
                    self.wait_final()
                    self.set_controls({"aspect": "9"})  # with a reason on show
                    self.assertEqual(violations(), [])
                    self.driver.find_element(By.ID, "background-swatch").click()
                    self.assertEqual(violations(), [])
                    self.driver.find_element(By.TAG_NAME, "h1").click()
                    self.set_controls({"aspect": "1"})
        finally:
            self.colour_scheme("")

    # --- the site
    def test_the_page_is_modules_without_an_import_cycle(self):
        import re
        with open(os.path.join(ARGS.site, "index.html")) as f:
            page = f.read()
        self.assertIn('<script type="module" src="app.js"></script>', page)
        imports = {}
        for name in os.listdir(ARGS.site):
            if name.endswith(".js"):
                with open(os.path.join(ARGS.site, name)) as f:
                    imports[name] = re.findall(r"^import .*? from '\./([\w-]+\.js)';$", f.read(), re.M | re.S)
        self.assertTrue(imports["app.js"])
        # Depth first from the page's module: a module met again on its own path is a cycle.
        def visit(name, path):
            self.assertNotIn(name, path, f"an import cycle: {' -> '.join(path + [name])}")
            for other in imports[name]:
                self.assertIn(other, imports, f"{name} imports {other}, not in the site")
                visit(other, path + [name])
        visit("app.js", [])
        self.assertFalse([n for n, found in imports.items() if "app.js" in found], "a module imports app.js")

    def test_the_site_is_at_most_500_kb(self):
        names = os.listdir(ARGS.site)
        self.assertIn("index.html", names)
        self.assertLessEqual(sum(os.path.getsize(os.path.join(ARGS.site, n)) for n in names), 500_000)

    def caches(self):
        return self.driver.execute_async_script("caches.keys().then(arguments[0])")

    def test_no_request_leaves_the_origin_and_the_page_works_offline(self):
        self.driver.get_log("performance")
        self.driver.get(self.url)
        wait_for(lambda: self.js("return navigator.serviceWorker.controller !== null"), what="the service worker")
        self.open(self.picture)
        self.wait_final()
        origin = self.url.rstrip("/")
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.assertTrue(urls)
        foreign = [u for u in urls if not (u.startswith(origin + "/") or u.startswith(("blob:", "data:")))]
        self.assertEqual(foreign, [])

        # A new version of the site replaces the cached one on the next visit.
        [old] = self.caches()
        with open(os.path.join(self.site, "sw.js")) as f:
            worker = f.read()
        with open(os.path.join(self.site, "sw.js"), "w") as f:
            f.write(worker.replace(old, "ss4view-next"))
        with open(os.path.join(self.site, "index.html")) as f:
            page = f.read()
        with open(os.path.join(self.site, "index.html"), "w") as f:
            f.write(page.replace("<title>Tarn mode 4 viewer", "<title>Tarn mode 4 viewer (next)"))
        self.driver.get(self.url)
        wait_for(lambda: self.caches() == ["ss4view-next"], what="the new version's cache alone")
        self.driver.get(self.url)
        self.assertEqual(self.driver.title, "Tarn mode 4 viewer (next)")

        self.server.stop()
        try:
            self.driver.get(self.url)
            self.assertEqual(self.driver.title, "Tarn mode 4 viewer (next)")
            self.wait_ready()
            screen = os.path.join(ARGS.samples, "photo.ss4")
            self.open(screen)
            wait_for(lambda: self.position() == "photo.ss4", what="the screen offline")
            self.assertEqual(self.canvas()[2], self.native_png(screen, 2)[3])
            self.open(self.picture)
            self.wait_final()
            # Save all's zip writer, loaded only now, comes from the cache too.
            self.driver.find_element(By.ID, "save-all").click()
            with zipfile.ZipFile(io.BytesIO(self.downloaded("screens.zip"))) as z:
                self.assertEqual(z.read("picture.ss4"), self.native_screen([]))
        finally:
            WebPage.server = Server(self.site)
            WebPage.url = f"http://127.0.0.1:{WebPage.server.port}/"


class Gestures(unittest.TestCase):
    """Changes superseding each other, saving at any moment, the converter's view (zoom
    about the pointer, pan, fit, the split handle) and the page on a phone."""

    def test_a_drag_computes_only_what_it_needs_and_saves_the_last_value(self):
        self.open(self.picture)
        self.wait_final()
        # Twelve changes in one go, as a quick hand on the slider: the worker makes the
        # first one's preview, and of the eleven made meanwhile only the last. No time is
        # assumed: the changes come before the worker can answer any of them.
        self.js("""const colours = document.getElementById('colours');
                   const canvas = document.getElementById('screen');
                   window.shownJobs = [];
                   window.previewsAsked = 0;
                   const post = Worker.prototype.postMessage;
                   Worker.prototype.postMessage = function (m, ...rest) {
                     if (m && m.type === 'preview') ++previewsAsked;
                     return post.call(this, m, ...rest);
                   };
                   new MutationObserver(() => shownJobs.push([canvas.dataset.job, canvas.dataset.state]))
                     .observe(canvas, {attributes: true, attributeFilter: ['data-job', 'data-state']});
                   for (let v = 4; v < 16; ++v) {
                     colours.value = v;
                     colours.dispatchEvent(new Event('input', {bubbles: true}));
                   }""")
        # Saved by the button while the last change is still being made.
        self.driver.find_element(By.ID, "save-screen").click()
        self.assertEqual(self.downloaded("picture.ss4"), self.native_screen(["--colours", "15"]))
        self.wait_final()
        self.assertEqual(self.js("return previewsAsked"), 2)
        shown = self.js("return shownJobs")
        jobs = [int(j) for j, _ in shown]
        self.assertEqual(jobs, sorted(jobs), "shown in order")
        self.assertEqual(shown[-1][1], "final")
        self.assertEqual(len({j for j in jobs}), 2, "the first change's preview on the way, then the last's")
        self.assertEqual(self.js("return document.getElementById('colours-value').textContent"), "15")

    def test_saving_right_after_opening_waits_for_the_screen(self):
        self.js("""window.savedBeforeScreen = null;
                   document.addEventListener('keydown', e => {
                     if (e.key.toLowerCase() === 's' && savedBeforeScreen === null) {
                       savedBeforeScreen = document.getElementById('measure').textContent.startsWith('Reading');
                     }
                   }, {capture: true});""")
        self.open(self.picture)
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.CONTROL, Keys.SHIFT, "s")
        body.send_keys(Keys.CONTROL, "s")
        screen = self.downloaded("picture.ss4")
        self.assertEqual(screen, self.native_screen([]))
        self.assertIs(self.js("return savedBeforeScreen"), True, "saved before the first preview")
        png = read_png(self.downloaded("picture.png"))
        self.assertEqual(png[3], self.native_png(self.file("native-defaults.ss4", screen), 2)[3])

    # --- the converter's view
    def cdp(self, command, **params):
        return self.driver.execute_cdp_cmd(command, params)

    def mouse(self, kind, x, y, **more):
        self.cdp("Input.dispatchMouseEvent", type=kind, x=x, y=y, **more)

    def drag(self, start, end, steps=5):
        self.mouse("mousePressed", *start, button="left", buttons=1, clickCount=1)
        for i in range(1, steps + 1):
            self.mouse("mouseMoved", start[0] + (end[0] - start[0]) * i / steps,
                       start[1] + (end[1] - start[1]) * i / steps, button="left", buttons=1)
        self.mouse("mouseReleased", *end, button="left", buttons=1, clickCount=1)

    def rects(self):
        """The laid-out boxes (CSS pixels) of the panes and canvases, and the window."""
        return self.js("""const box = id => { const b = document.getElementById(id).getBoundingClientRect();
                                             return {left: b.left, top: b.top, right: b.right, bottom: b.bottom,
                                                     width: b.width, height: b.height}; };
                          return {result: box('result-pane'), source: box('source-pane'), screen: box('screen'),
                                  picture: box('source'), handle: box('split-handle'), ratio: devicePixelRatio,
                                  width: document.documentElement.clientWidth, height: innerHeight,
                                  scrollWidth: document.documentElement.scrollWidth, scrollY: scrollY}""")

    @staticmethod
    def screen_point(canvas, x, y):
        """The screen pixel (fractional) a canvas box shows at the window's point (x, y)."""
        return ((x - canvas["left"]) / canvas["width"] * 256, (y - canvas["top"]) / canvas["height"] * 192)

    def assert_same_view(self, r):
        # The source's picture is placed in its pane exactly as the screen in its own.
        for key in ("left", "top"):
            # (each on its own pane's first whole device pixel)
            self.assertAlmostEqual(r["screen"][key] - r["result"][key], r["picture"][key] - r["source"][key],
                                   delta=1 / r["ratio"])
        self.assertAlmostEqual(r["screen"]["width"], r["picture"]["width"], delta=0.01)

    def open_converter(self):
        self.open(self.picture)
        self.wait_final()
        wait_for(lambda: not self.js("return document.getElementById('source').hidden"), what="the source")

    def test_the_wheel_zooms_about_the_pointer_and_a_drag_pans_both_sides(self):
        self.open_converter()
        r = self.rects()
        self.assertEqual(r["result"]["top"], r["source"]["top"])  # beside
        at = (r["result"]["left"] + 301.5, r["result"]["top"] + 122.5)
        before = self.screen_point(r["screen"], *at)
        for _ in range(3):
            self.mouse("mouseWheel", *at, deltaX=0, deltaY=-100)
        r = self.rects()
        self.assertGreater(r["screen"]["width"], 512 * 1.9)
        # Whole device pixels for every screen pixel, and the same pixel under the pointer.
        self.assertAlmostEqual(r["screen"]["width"] * r["ratio"] / 256 % 1, 0, delta=1e-6)
        after = self.screen_point(r["screen"], *at)
        self.assertAlmostEqual(before[0], after[0], delta=0.51)
        self.assertAlmostEqual(before[1], after[1], delta=0.51)
        self.assert_same_view(r)
        # The panes stay within the window: zoomed in, the pictures are cropped, not wrapped.
        self.assertLessEqual(r["result"]["right"], r["width"])
        self.assertLessEqual(r["scrollWidth"], r["width"])

        # A drag on either side pans both.
        start = (r["source"]["left"] + 200, r["source"]["top"] + 150)
        self.drag(start, (start[0] - 120, start[1] - 70))
        moved = self.rects()
        self.assertAlmostEqual(moved["screen"]["left"] - r["screen"]["left"], -120, delta=1)
        self.assertAlmostEqual(moved["screen"]["top"] - r["screen"]["top"], -70, delta=1)
        self.assertEqual(moved["scrollY"], 0)
        self.assert_same_view(moved)

        # The keys zoom too, about the middle.
        width = moved["screen"]["width"]
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys("+")
        self.assertGreater(self.rects()["screen"]["width"], width)
        body.send_keys("-")
        self.assertAlmostEqual(self.rects()["screen"]["width"], width, delta=0.01)

        # Zooming out all the way and back by the buttons: the zoom's own size.
        for _ in range(12):
            self.mouse("mouseWheel", *at, deltaX=0, deltaY=100)
        self.assertAlmostEqual(self.rects()["screen"]["width"], 256, delta=0.01)
        self.zoom(2)
        self.assertAlmostEqual(self.rects()["screen"]["width"], 512, delta=0.01)

    def test_the_view_leaves_save_png_at_the_chosen_zoom(self):
        self.open_converter()
        r = self.rects()
        for _ in range(4):
            self.mouse("mouseWheel", r["result"]["left"] + 10, r["result"]["top"] + 10, deltaX=0, deltaY=-100)
        self.driver.find_element(By.ID, "save-png").click()
        width, height, _, pixels = read_png(self.downloaded("picture.png"))
        self.assertEqual((width, height), (512, 384))
        native = self.file("native-view.ss4", self.native_screen([]))
        self.assertEqual(pixels, self.native_png(native, 2)[3])

    def test_fit_and_the_larger_zooms_keep_both_sides_in_the_window(self):
        self.open_converter()
        for choose in ("3", "4", "fit"):
            with self.subTest(view=choose):
                if choose == "fit":
                    self.driver.find_element(By.ID, "view-fit").click()
                    self.assertEqual(self.driver.find_element(By.ID, "view-fit").get_attribute("aria-pressed"), "true")
                else:
                    self.zoom(int(choose))
                r = self.rects()
                # Beside, or one above the other where that shows more (the controls take
                # the window's right side).
                beside = r["result"]["top"] == r["source"]["top"]
                if beside:
                    self.assertLess(r["source"]["right"], r["result"]["left"])
                else:
                    self.assertLess(r["source"]["bottom"], r["result"]["top"])
                for pane in ("result", "source"):
                    self.assertLessEqual(r[pane]["right"], r["width"])
                    self.assertLessEqual(r[pane]["bottom"], r["height"])
                self.assertLessEqual(r["scrollWidth"], r["width"])
                self.assert_same_view(r)
                if choose == "fit":
                    # The whole picture, at whole device pixels, as large as fits beside
                    # (its pane three device pixels larger, which it only clips).
                    for key in ("left", "top"):
                        self.assertLess(abs(r["screen"][key] - r["result"][key]), 1 / r["ratio"])
                    for key in ("width", "height"):
                        self.assertLessEqual(abs(r["result"][key] - r["screen"][key]), 3 / r["ratio"] + 0.02)
                    scale = r["screen"]["width"] * r["ratio"] / 256
                    self.assertAlmostEqual(scale, round(scale), delta=1e-4)
                    if beside:
                        room = (self.js("return document.getElementById('stage').clientWidth") - 16) / 2
                        self.assertGreater(256 * (round(scale) + 1), room * r["ratio"])
                    # Only the zoom shown is pressed (here x4 was, before Fit).
                    self.assertEqual(self.pressed(), [f"x{round(scale)}"] if round(scale) <= 4 else [])
                    self.assertEqual(self.js("return document.getElementById('zoom-shown').textContent"),
                                     f"x{round(scale)}")
                else:
                    self.assertEqual(self.pressed(), [f"x{choose}"])
                    self.assertEqual(self.driver.find_element(By.ID, "view-fit").get_attribute("aria-pressed"), "false")

    def test_the_split_handle_lies_on_the_picture_and_moves_by_drag_and_keys(self):
        screen = os.path.join(ARGS.samples, "photo.ss4")
        self.open(screen, self.picture)
        wait_for(lambda: self.position().startswith("photo.ss4"), what="the screen")
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
        self.wait_final()
        self.js("const c = document.getElementById('compare'); c.value = 'split';"
                "c.dispatchEvent(new Event('input', {bubbles: true}))")
        self.zoom(3)
        r = self.rects()
        handle, pane = r["handle"], r["result"]
        self.assertGreaterEqual(handle["width"], 44)
        self.assertEqual((handle["top"], handle["bottom"]), (pane["top"], pane["bottom"]))
        middle = (handle["left"] + handle["right"]) / 2
        # (the pane three device pixels wider than the picture)
        self.assertAlmostEqual(middle, pane["left"] + pane["width"] / 2, delta=2)
        value = lambda: int(self.driver.find_element(By.ID, "split-handle").get_attribute("aria-valuenow"))

        self.drag((middle, pane["top"] + 100), (pane["left"] + pane["width"] / 4, pane["top"] + 140))
        self.assertAlmostEqual(value(), 25, delta=1)
        moved = self.rects()
        self.assertAlmostEqual((moved["handle"]["left"] + moved["handle"]["right"]) / 2,
                               pane["left"] + pane["width"] / 4, delta=1)
        self.assertEqual(moved["screen"], r["screen"])  # the handle's drag does not pan

        # The keys move the handle while it has the focus, and do not leaf.
        self.driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_LEFT,
                                                      Keys.ARROW_RIGHT)
        self.assertEqual(self.js("return document.activeElement.id"), "split-handle")
        self.assertAlmostEqual(value(), 27, delta=1)
        self.driver.switch_to.active_element.send_keys(Keys.END)
        self.assertEqual(value(), 100)
        self.assertTrue(self.position().startswith("picture.png"))

        # Zoomed beyond the pane, a drag elsewhere on the picture pans it, both sides,
        # and leaves the split.
        start = (pane["left"] + 60, pane["top"] + 60)
        for _ in range(3):
            self.mouse("mouseWheel", *start, deltaX=0, deltaY=-100)
        r = self.rects()
        self.drag(start, (start[0] + 40, start[1] + 30))
        self.assertEqual(value(), 100)
        panned = self.rects()
        self.assertNotEqual(panned["screen"], r["screen"])
        self.assert_same_view(panned)

    # --- a phone: 390x844 CSS pixels at 3 device pixels each, touch
    def phone(self):
        self.cdp("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=3, mobile=True)
        self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)

        def desktop():
            self.cdp("Emulation.resetPageScaleFactor")
            self.cdp("Emulation.setTouchEmulationEnabled", enabled=False)
            self.cdp("Emulation.clearDeviceMetricsOverride")
        self.addCleanup(desktop)
        self.driver.get(self.url)
        self.wait_ready()

    def touch(self, kind, points):
        self.cdp("Input.dispatchTouchEvent", type=kind,
                 touchPoints=[{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)])

    def fingers(self, starts, ends, steps=6):
        """Fingers put down at starts, moved to ends and lifted."""
        self.touch("touchStart", starts)
        for k in range(1, steps + 1):
            self.touch("touchMove", [(a[0] + (b[0] - a[0]) * k / steps, a[1] + (b[1] - a[1]) * k / steps)
                                     for a, b in zip(starts, ends)])
        self.touch("touchEnd", [])

    def small_controls(self):
        """The shown controls smaller than 44x44 CSS pixels."""
        return self.js("""const small = [];
            for (const e of document.querySelectorAll(
                'button, select, input:not([type=file]), .button, [role=slider], [tabindex="0"]')) {
              const b = e.getBoundingClientRect();
              if (!b.width && !b.height) continue;
              if (b.width < 43.99 || b.height < 43.99) {
                small.push(`${e.id || e.getAttribute('aria-label') || e.textContent} ${b.width}x${b.height}`);
              }
            }
            return small;""")

    def test_on_a_phone_the_screen_fits_crisply_and_leafs_by_buttons_swipes_and_keys(self):
        self.phone()
        self.assertNotIn("Ctrl", self.driver.find_element(By.ID, "hint").text)
        folder = os.path.join(self.work, "phone")
        os.makedirs(folder, exist_ok=True)
        paths = []
        for name in ("cat.ss4", "photo.ss4", "testcard.ss4"):
            paths.append(os.path.join(folder, name))
            shutil.copy(os.path.join(ARGS.samples, name), paths[-1])
        self.open(*paths)
        wait_for(lambda: self.position() == "cat.ss4 (1 of 3)", what="the first screen")
        r = self.rects()
        self.assertEqual(r["ratio"], 3)
        self.assertLessEqual(r["scrollWidth"], r["width"])
        # The largest whole number of device pixels per screen pixel that fits the width.
        room = self.js("return document.getElementById('stage').clientWidth") * 3
        # (Layout keeps 1/64 CSS pixel: 1024 device pixels are 341.328 CSS pixels.)
        scale = round(r["screen"]["width"] * 3 / 256)
        self.assertAlmostEqual(r["screen"]["width"] * 3 / 256, scale, delta=0.01)
        self.assertLessEqual(256 * scale, room)
        self.assertGreater(256 * (scale + 1), room)
        self.assertLessEqual(r["screen"]["right"], r["width"])
        self.assertEqual(self.js("return [...document.querySelectorAll('#zoom button')].map(b => b.textContent)"),
                         ["x1"])
        self.assertEqual(self.canvas()[2], self.native_png(paths[0], 1)[3])
        self.assertEqual(self.small_controls(), [])

        self.driver.find_element(By.ID, "next").click()
        self.assertEqual(self.position(), "photo.ss4 (2 of 3)")
        middle = ((r["screen"]["left"] + r["screen"]["right"]) / 2, (r["screen"]["top"] + r["screen"]["bottom"]) / 2)
        self.fingers([(middle[0] + 100, middle[1])], [(middle[0] - 100, middle[1] + 10)])
        wait_for(lambda: self.position() == "testcard.ss4 (3 of 3)", what="a swipe to the next")
        self.fingers([(middle[0] + 100, middle[1])], [(middle[0] - 100, middle[1] + 10)])  # no wrap
        self.assertEqual(self.position(), "testcard.ss4 (3 of 3)")
        self.fingers([(middle[0] - 100, middle[1])], [(middle[0] + 100, middle[1])])
        wait_for(lambda: self.position() == "photo.ss4 (2 of 3)", what="a swipe to the previous")
        self.fingers([(middle[0], middle[1] - 60)], [(middle[0] + 20, middle[1] + 60)])  # mostly down: no leaf
        self.assertEqual(self.position(), "photo.ss4 (2 of 3)")
        self.driver.find_element(By.ID, "previous").click()
        self.assertEqual(self.position(), "cat.ss4 (1 of 3)")
        self.assertEqual(self.driver.find_element(By.ID, "previous").get_attribute("disabled"), "true")
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.END)
        self.assertEqual(self.position(), "testcard.ss4 (3 of 3)")
        self.assertEqual(self.canvas()[2], self.native_png(paths[2], 1)[3])

    def test_on_a_phone_the_converter_stacks_its_sides_pinches_and_pans(self):
        self.phone()
        screen = os.path.join(ARGS.samples, "photo.ss4")
        self.open(screen, self.picture)
        wait_for(lambda: self.position().startswith("photo.ss4"), what="the screen")
        self.driver.find_element(By.ID, "next").click()
        self.wait_final()
        wait_for(lambda: not self.js("return document.getElementById('source').hidden"), what="the source")
        r = self.rects()
        self.assertLessEqual(r["scrollWidth"], r["width"])
        self.assertLess(r["source"]["bottom"], r["result"]["top"])  # one above the other
        legend = self.driver.find_element(By.ID, "legend").text
        self.assertNotIn("Left", legend)
        self.assertNotIn("Right", legend)
        self.assertIn("Above", legend)
        self.assertEqual(self.js("return document.getElementById('compare').selectedOptions[0].textContent"),
                         "above the result")
        self.assertEqual(self.small_controls(), [])
        self.driver.find_elements(By.CSS_SELECTOR, "#clut .swatch")[0].click()
        self.assertEqual(self.small_controls(), [])
        self.assertLessEqual(self.rects()["scrollWidth"], r["width"])
        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.js("scrollTo(0, 0)")
        r = self.rects()

        # A finger moved up the picture scrolls the page, as anywhere else.
        pane = r["result"]
        mid = (pane["left"] + pane["width"] / 2, pane["top"] + pane["height"] / 2)
        self.fingers([(mid[0], mid[1] + 50)], [(mid[0] + 5, mid[1] - 50)])
        self.assertAlmostEqual(self.rects()["scrollY"], 100, delta=2)
        self.assertTrue(self.position().startswith("picture.png"))
        self.js("scrollTo(0, 0)")

        # Two fingers apart zoom in about their midpoint; one finger then pans, not leafs.
        before = self.screen_point(r["screen"], *mid)
        self.fingers([(mid[0] - 30, mid[1]), (mid[0] + 30, mid[1])], [(mid[0] - 90, mid[1]), (mid[0] + 90, mid[1])])
        zoomed = self.rects()
        self.assertGreater(zoomed["screen"]["width"], 2 * r["screen"]["width"])
        after = self.screen_point(zoomed["screen"], *mid)
        self.assertAlmostEqual(before[0], after[0], delta=1)
        self.assertAlmostEqual(before[1], after[1], delta=1)
        self.assert_same_view(zoomed)
        self.fingers([(mid[0] + 60, mid[1])], [(mid[0] - 60, mid[1])])
        panned = self.rects()
        self.assertAlmostEqual(panned["screen"]["left"] - zoomed["screen"]["left"], -120, delta=1)
        self.assertTrue(self.position().startswith("picture.png"))
        self.assertLessEqual(panned["scrollWidth"], panned["width"])


    # --- every picture zoomable, on whole device pixels
    def checker(self):
        """A screen of one-pixel black and white squares, whose every pixel shows alone."""
        pixels = b"".join((b"\x01" if y % 2 == 0 else b"\x10") * 128 for y in range(192))
        clut = bytes([0, 127] + [0] * 14)
        return self.file("checker.ss4", pixels + clut + clut + b"\xff" * 9)

    def device_runs(self, element):
        """The runs of one colour, in device pixels of a screenshot, along the middle row
        and the middle column of a canvas where its pane shows it: [(rgb, length)]."""
        shot = self.cdp("Page.captureScreenshot", format="png")
        width, height, _, pixels = read_png(base64.b64decode(shot["data"]))
        ratio, b = self.js("""const c = document.getElementById(arguments[0]).getBoundingClientRect();
                              const p = document.getElementById(arguments[0]).parentElement.getBoundingClientRect();
                              return [devicePixelRatio, [Math.max(c.left, p.left, 0), Math.max(c.top, p.top, 0),
                                                         Math.min(c.right, p.right), Math.min(c.bottom, p.bottom)]]""",
                           element)
        left, top, right, bottom = (round(v * ratio) for v in b)
        right, bottom = min(right, width), min(bottom, height)

        def runs(values):
            out = []
            for v in values:
                if out and out[-1][0] == v:
                    out[-1][1] += 1
                else:
                    out.append([v, 1])
            return out
        y, x = (top + bottom) // 2, (left + right) // 2
        row = [pixels[(y * width + i) * 3:(y * width + i) * 3 + 3] for i in range(left, right)]
        column = [pixels[(j * width + x) * 3:(j * width + x) * 3 + 3] for j in range(top, bottom)]
        return runs(row), runs(column)

    def assert_whole_device_pixels(self, element, what, whole=True):
        """Every screen pixel of the checker shown covers the same whole number of device
        pixels, across and down, none shared with the surround; zoomed in (whole=False),
        all but the first and last, which the pane's edges cut."""
        for name, found in zip(("across", "down"), self.device_runs(element)):
            pure = [i for i, (v, _) in enumerate(found) if v in (b"\0\0\0", b"\xff\xff\xff")]
            self.assertTrue(pure, f"{what}: no pixels {name}")
            shown = found[pure[0]:pure[-1] + 1]
            inner = [n for _, n in (shown if whole else shown[1:-1])]
            self.assertGreater(len(inner), 50, f"{what}: too few pixels {name}")
            self.assertEqual(len(set(inner)), 1, f"{what}: runs {name} {sorted(set(inner))}")
            if whole:
                self.assertEqual(len(shown), len(pure), f"{what}: a pixel {name} blended with the surround")

    def test_a_screen_zooms_and_pans_and_only_the_zoom_shown_is_pressed(self):
        self.open(os.path.join(ARGS.samples, "photo.ss4"))
        wait_for(lambda: self.position() == "photo.ss4", what="the screen")
        self.assertEqual((self.pressed(), self.zoom_shown()), (["x2"], "x2"))
        r = self.rects()
        at = (r["result"]["left"] + 201.5, r["result"]["top"] + 122.5)
        before = self.screen_point(r["screen"], *at)
        for _ in range(3):
            self.mouse("mouseWheel", *at, deltaX=0, deltaY=-100)
        r = self.rects()
        self.assertEqual(self.zoom_shown(), "x5")
        self.assertAlmostEqual(r["screen"]["width"], 5 * 256, delta=0.01)
        self.assertEqual([b for b in self.pressed() if b != "x5"], [], "no other zoom pressed")
        self.assertEqual(self.driver.find_element(By.ID, "view-fit").get_attribute("aria-pressed"), "false")
        after = self.screen_point(r["screen"], *at)
        self.assertAlmostEqual(before[0], after[0], delta=0.51)
        self.assertAlmostEqual(before[1], after[1], delta=0.51)
        # A drag pans it; the keys zoom about the middle.
        self.drag((at[0], at[1]), (at[0] - 100, at[1] - 50))
        moved = self.rects()
        self.assertAlmostEqual(moved["screen"]["left"] - r["screen"]["left"], -100, delta=1)
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys("-")
        self.assertEqual(self.zoom_shown(), "x4")
        body.send_keys("+")
        self.assertEqual(self.zoom_shown(), "x5")
        self.assertEqual(self.position(), "photo.ss4", "the keys zoom, they do not leaf")
        # Fit on the screen, then a picture: only what is shown is pressed.
        self.driver.find_element(By.ID, "view-fit").click()
        shown = self.zoom_shown()
        self.assertEqual(self.driver.find_element(By.ID, "view-fit").get_attribute("aria-pressed"), "true")
        self.assertEqual(self.pressed(), [b for b in [shown] if b in self.js(
            "return [...document.querySelectorAll('#zoom button')].map(b => b.textContent)")])
        self.open(self.picture)
        self.wait_final()
        shown = self.zoom_shown()
        self.assertEqual([b for b in self.pressed() if b != shown], [])
        self.zoom(1)
        self.assertEqual((self.pressed(), self.zoom_shown()), (["x1"], "x1"))
        self.assertEqual(self.driver.find_element(By.ID, "view-fit").get_attribute("aria-pressed"), "false")
        # Save PNG writes the size chosen for it, the zoom shown by default.
        self.assertEqual(self.driver.find_element(By.ID, "png-size").get_attribute("value"), "1")

    def test_save_png_has_a_size_of_its_own_the_zoom_shown_by_default(self):
        screen = os.path.join(ARGS.samples, "testcard.ss4")
        self.open(screen)
        wait_for(lambda: self.position() == "testcard.ss4", what="the screen")
        size = lambda: self.driver.find_element(By.ID, "png-size").get_attribute("value")
        self.assertEqual(size(), "2")
        r = self.rects()
        self.mouse("mouseWheel", r["result"]["left"] + 10, r["result"]["top"] + 10, deltaX=0, deltaY=-100)
        self.assertEqual((self.zoom_shown(), size()), ("x3", "3"))
        for _ in range(3):
            self.mouse("mouseWheel", r["result"]["left"] + 10, r["result"]["top"] + 10, deltaX=0, deltaY=-100)
        self.assertEqual(size(), "2", "beyond x4 the default is x2")
        # A size chosen stays, whatever the view.
        self.js("const s = document.getElementById('png-size'); s.value = '4';"
                "s.dispatchEvent(new Event('input', {bubbles: true}))")
        self.zoom(1)
        self.assertEqual(size(), "4")
        self.driver.find_element(By.ID, "save-png").click()
        width, height, _, pixels = read_png(self.downloaded("testcard.png"))
        self.assertEqual((width, height), (1024, 768))
        self.assertEqual(pixels, scaled(self.native_png(screen, 1)[3], 4))

    def test_at_every_device_ratio_a_screen_pixel_is_whole_device_pixels(self):
        checker = self.checker()
        # A phone's width (the pictures pinned) and a desktop's, at each ratio.
        for ratio, width in ((3, 390), (1.25, 390), (2.625, 390), (3, 1100), (1.25, 1100), (2.625, 1100)):
            with self.subTest(ratio=ratio, width=width):
                self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=844, deviceScaleFactor=ratio,
                         mobile=width < 600)
                try:
                    self.driver.get(self.url)
                    self.wait_ready()
                    self.open(checker)
                    wait_for(lambda: self.position() == "checker.ss4", what="the screen")
                    self.assert_whole_device_pixels("screen", f"fitted at {ratio}")
                    self.driver.find_element(By.TAG_NAME, "body").send_keys("+")
                    self.assert_whole_device_pixels("screen", f"zoomed at {ratio}", whole=False)
                    if width > 600:
                        continue
                    # Both sides of the converter, one above the other: a picture of the same
                    # squares, made into the same screen.
                    picture = os.path.join(self.work, "checker.png")
                    write_png(picture, 256, 192, b"".join(
                        b"\0\0\0\xff\xff\xff" * 128 if y % 2 == 0 else b"\xff\xff\xff\0\0\0" * 128 for y in range(192)))
                    self.set_controls({"dither": "none", "colours": "2", "resample": "1"})
                    self.open(picture)
                    self.wait_final()
                    # (the encoder's screen need not be the checker to its very edges)
                    self.assert_whole_device_pixels("screen", f"the converter's result at {ratio}", whole=False)
                    self.assert_whole_device_pixels("source", f"the converter's source at {ratio}", whole=False)
                finally:
                    self.cdp("Emulation.clearDeviceMetricsOverride")
                    self.forget_settings()

    def test_on_a_phone_a_pinch_zooms_a_screen(self):
        self.phone()
        self.open(os.path.join(ARGS.samples, "photo.ss4"), os.path.join(ARGS.samples, "testcard.ss4"))
        wait_for(lambda: self.position() == "photo.ss4 (1 of 2)", what="the screen")
        r = self.rects()
        pane = r["result"]
        mid = (pane["left"] + pane["width"] / 2, pane["top"] + pane["height"] / 2)
        before = self.screen_point(r["screen"], *mid)
        shown = self.zoom_shown()
        self.fingers([(mid[0] - 30, mid[1]), (mid[0] + 30, mid[1])], [(mid[0] - 90, mid[1]), (mid[0] + 90, mid[1])])
        zoomed = self.rects()
        self.assertGreater(zoomed["screen"]["width"], 2 * r["screen"]["width"])
        self.assertNotEqual(self.zoom_shown(), shown)
        after = self.screen_point(zoomed["screen"], *mid)
        self.assertAlmostEqual(before[0], after[0], delta=1)
        self.assertAlmostEqual(before[1], after[1], delta=1)
        # Zoomed beyond its pane, a finger pans rather than leafs.
        self.fingers([(mid[0] + 60, mid[1])], [(mid[0] - 60, mid[1])])
        panned = self.rects()
        self.assertAlmostEqual(panned["screen"]["left"] - zoomed["screen"]["left"], -120, delta=1)
        self.assertEqual(self.position(), "photo.ss4 (1 of 2)")
        self.assertLessEqual(panned["scrollWidth"], panned["width"])
        # Save PNG offers every whole size on the phone too.
        self.assertEqual(self.js("return [...document.getElementById('png-size').options].map(o => o.value)"),
                         ["1", "2", "3", "4"])
        self.js("const s = document.getElementById('png-size'); s.value = '3';"
                "s.dispatchEvent(new Event('input', {bubbles: true}))")
        self.driver.find_element(By.ID, "save-png").click()
        width, height, _, pixels = read_png(self.downloaded("photo.png"))
        self.assertEqual((width, height), (768, 576))
        self.assertEqual(pixels, scaled(self.native_png(os.path.join(ARGS.samples, "photo.ss4"), 1)[3], 3))


    # --- layouts that keep the picture and the controls in sight
    def box(self, selector):
        return self.js("const b = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return {left: b.left, top: b.top, right: b.right, bottom: b.bottom}", selector)

    def assert_in_window(self, selector, what):
        b = self.box(selector)
        width, height = self.js("return [document.documentElement.clientWidth, innerHeight]")
        self.assertGreaterEqual(b["left"], 0, what)
        self.assertGreaterEqual(b["top"], -0.01, what)
        self.assertLessEqual(b["right"], width + 0.5, what)
        self.assertLessEqual(b["bottom"], height + 0.5, what)

    def test_on_a_phone_the_result_stays_in_sight_while_the_controls_scroll(self):
        self.phone()
        self.open(self.picture)
        self.wait_final()
        for control in ("#colours", "#strength", "#clut", "#reset"):
            with self.subTest(control=control):
                self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'end'})", control)
                self.assertGreater(self.js("return scrollY"), 0)
                self.assert_in_window("#result-pane", f"the result with {control} in view")
                self.assert_in_window(control, f"{control} itself")
                # Not under the pinned pictures either: a touch there reaches it.
                self.assertTrue(self.js("""const e = document.querySelector(arguments[0]);
                    const b = e.getBoundingClientRect();
                    return e.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2))""",
                                        control), f"{control} is covered")
        # A slider moved with the result in sight: the change shows there.
        self.js("document.getElementById('colours').scrollIntoView({block: 'end'})")
        self.set_controls({"colours": "3"})
        self.wait_final()
        chosen = self.driver.find_element(By.ID, "measure").text.split("colours ")[1].split(",")
        self.assertEqual(len(chosen), 3)
        self.assert_in_window("#result-pane", "the result after the change")

    def test_pickers_fit_the_window_on_a_phone_and_a_short_desktop(self):
        layouts = [("phone", dict(width=390, height=844, deviceScaleFactor=3, mobile=True), 8),
                   ("desktop", dict(width=1280, height=800, deviceScaleFactor=1, mobile=False), 16)]
        for name, metrics, columns in layouts:
            with self.subTest(layout=name):
                self.cdp("Emulation.setDeviceMetricsOverride", **metrics)
                self.cdp("Emulation.setTouchEmulationEnabled", enabled=metrics["mobile"], maxTouchPoints=5)
                try:
                    self.driver.get(self.url)
                    self.wait_ready()
                    self.open(self.picture)
                    self.wait_final()
                    for opener in ("#background-swatch", "#clut .swatch:nth-child(12)"):
                        self.js("const e = document.querySelector(arguments[0]); e.scrollIntoView({block: 'end'});"
                                "e.click()", opener)
                        self.assertFalse(self.js("return document.getElementById('picker').hidden"))
                        self.assert_in_window("#picker", f"the picker of {opener}")
                        self.assertEqual(self.js("return getComputedStyle(document.getElementById('picker'))"
                                                 ".gridTemplateColumns.split(' ').length"), columns)
                        # Every colour can be reached: the picker scrolls what it cannot show.
                        last = "#picker .swatch[aria-label='colour 127']"
                        self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'})", last)
                        self.assert_in_window(last, "the last colour")
                        self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
                finally:
                    self.cdp("Emulation.setTouchEmulationEnabled", enabled=False)
                    self.cdp("Emulation.clearDeviceMetricsOverride")

    def test_on_a_wide_desktop_the_controls_stay_beside_the_pictures_at_any_zoom(self):
        self.cdp("Emulation.setDeviceMetricsOverride", width=1280, height=800, deviceScaleFactor=1, mobile=False)
        self.addCleanup(lambda: self.cdp("Emulation.clearDeviceMetricsOverride"))
        self.driver.get(self.url)
        self.wait_ready()
        self.open(self.picture)
        self.wait_final()
        for zoom in (1, 2, 3):
            with self.subTest(zoom=zoom):
                self.zoom(zoom)
                self.assertGreaterEqual(self.box("#converter")["left"], self.box("#stage")["right"])
                for control in ("#fit", "#colours", "#clut", "#compare", "#reset"):
                    self.assert_in_window(control, f"{control} at x{zoom}")
                self.assertEqual(self.js("return scrollY"), 0)


# The page, the browser and the helpers are WebPage's; its tests are not run twice.
for _name, _value in list(vars(WebPage).items()):
    if not _name.startswith(("test_", "__")):
        setattr(Gestures, _name, _value)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--site", "--imgtoss4", "--ss4topng", "--samples"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("site", "imgtoss4", "ss4topng", "samples"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
