"""The web pages as a person uses them, in a real browser (headless Chromium through its WebDriver)
against the server and its simulated peers on free loopback ports: the login, the root page's
cameras per user, LIVE and PLAY and the windows they open, and the words a page shows where no
picture can come.

The server is the build's own (ORVEX_BUILD, default build/test). On a failure the test prints
the text of every window it had open and keeps a screenshot of each beside the run's logs
(<build>/pages-browser-runs/<time>/).
"""

import contextlib
import datetime
import importlib.machinery
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # reported by the skip below
    webdriver = None

_loader = importlib.machinery.SourceFileLoader("soak", str(ROOT / "scripts" / "soak"))
_spec = importlib.util.spec_from_loader("soak", _loader)
soak = importlib.util.module_from_spec(_spec)
_loader.exec_module(soak)

ADMIN, OPERATOR = "admin:admin", "operator:operator"  # the demo seed's users
FOOTAGE_FPS = 10  # the demo footage's rate (scripts/make-demo-footage)
WAIT_S = 20

# A digest of the picture an image element shows now (its current part, for a push), or null
# while it shows none.
PICTURE_DIGEST = """
var img = arguments[0];
if (img.hidden || !img.complete || !img.naturalWidth) return null;
var canvas = document.createElement("canvas");
canvas.width = img.naturalWidth;
canvas.height = img.naturalHeight;
var g = canvas.getContext("2d");
g.drawImage(img, 0, 0);
var d = g.getImageData(0, 0, canvas.width, canvas.height).data, h = 0;
for (var i = 0; i < d.length; i += 4) h = (h * 31 + d[i] + 3 * d[i + 1] + 7 * d[i + 2]) | 0;
return h;
"""


class PagesRig(soak.Run):
    """The server with the soak's peers and footage, POS receipts mapped to cameras 1 and 2."""

    def __init__(self, build: Path):
        super().__init__(0)
        self.build = build
        self.dir = build / "pages-browser-runs" / f"{time.strftime('%Y%m%d-%H%M%S')}-{os.getpid()}"
        self.sysroot = self.dir / "root"

    def set_up(self) -> None:
        super().set_up()
        # GLib and GStreamer keep their type system for the life of the process (sanitizer build).
        self.env["LSAN_OPTIONS"] = f"suppressions={ROOT / 'tests/lsan.supp'}"
        # The simulated POS service's receipts: register 12 of terminal 3 before camera 1.
        self.setting("Orvex DVR\\POSSettings\\", "POS3Enabled", "dword:1")
        self.setting("Orvex DVR\\POSSettings\\", "POS3PriorityCameraMap", "string:0012:1")

    def live_sim(self) -> subprocess.Popen:
        return next(p for p in self.procs if "tools/live_sim.py" in p.args)

    def serves_live(self, cameras) -> bool:
        try:
            return all(b"\xff\xd8" in self.request(f"/jpg?camera={c}", ADMIN, 10) for c in cameras)
        except OSError:
            return False


def footage_window(rig: PagesRig) -> tuple[datetime.datetime, datetime.datetime]:
    """First and last second of the footage made at set-up."""
    found = re.match(r"from=(.*)&to=(.*)", rig.footage_window.replace("%20", " "))
    first, last = (datetime.datetime.strptime(t, "%Y-%m-%d %H:%M:%S") for t in found.groups())
    return first, last - datetime.timedelta(seconds=1)


def field_time(text: str) -> datetime.datetime:
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")


@unittest.skipUnless(webdriver and os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK),
                     "needs chromium, chromium-driver and python3-selenium (scripts/install-deps)")
class PagesInABrowser(unittest.TestCase):
    rig: PagesRig

    @classmethod
    def setUpClass(cls):
        cls.rig = PagesRig(Path(os.environ.get("ORVEX_BUILD", ROOT / "build" / "test")))
        try:
            cls.rig.set_up()
            cls.rig.start_server(120)
            if not WaitFor(lambda: cls.rig.serves_live((1, 2, 3)), 60):
                raise RuntimeError(f"no live pictures from the server; see {cls.rig.dir}")
        except BaseException:
            cls.rig.tear_down()
            raise

    @classmethod
    def tearDownClass(cls):
        # The server outlived every page and stops cleanly (a sanitizer's finding ends it otherwise).
        alive = cls.rig.server.poll() is None
        cls.rig.tear_down()
        if not alive or cls.rig.server.returncode != 0:
            raise AssertionError(f"the server {'stopped' if alive else 'died'} with {cls.rig.server.returncode}; "
                                 f"see {cls.rig.dir / 'streamserver.log'}")

    # ---- the browser -------------------------------------------------------------------------
    def browser(self, user: str, login_in_address: bool = False):
        """A new browser (its own profile) that has been given the user's login once, as its login
        prompt takes it; then on the root page, whose address keeps the login only if asked to."""
        profile = tempfile.mkdtemp(prefix="orvex-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        # Nothing reaches beyond loopback: no background fetches, updates, sync or QUIC.
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-quic",
                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1200,900", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.addCleanup(driver.quit)
        self.driver = driver
        driver.get(f"http://{user}@127.0.0.1:{self.rig.http}/")
        if not login_in_address:
            driver.get(f"http://127.0.0.1:{self.rig.http}/")
        return driver

    @contextlib.contextmanager
    def shown_on_failure(self, what: str):
        """On a failure inside: prints every open window's address and text and keeps its screenshot."""
        try:
            yield
        except BaseException:
            driver = self.driver
            name = re.sub(r"\W+", "-", f"{self.id().rsplit('.', 1)[-1]}-{what}")
            for n, handle in enumerate(driver.window_handles):
                driver.switch_to.window(handle)
                shot = self.rig.dir / f"{name}-{n}.png"
                driver.save_screenshot(str(shot))
                print(f"\n--- {what}: window {n} {driver.current_url} (screenshot {shot}):\n"
                      f"{driver.find_element(By.TAG_NAME, 'body').text}", file=sys.stderr)
            raise

    def wait(self, condition, message: str, timeout: float = WAIT_S):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.1).until(lambda d: condition())
        except TimeoutException:
            self.fail(f"{message} within {timeout:g} s")

    def click_in_row(self, camera: int, button: str) -> None:
        """Presses LIVE or PLAY in the root page's row of the camera, and follows the window it opens."""
        driver = self.driver
        before = set(driver.window_handles)
        rows = driver.find_elements(By.TAG_NAME, "form")
        row = next(r for r in rows if r.find_element(By.NAME, "camera").get_attribute("value") == str(camera))
        row.find_element(By.CSS_SELECTOR, f"input[value='{button}']").click()
        opened = self.wait(lambda: set(driver.window_handles) - before, f"{button} opened no window")
        driver.switch_to.window(opened.pop())

    def text(self, element_id: str) -> str:
        return self.driver.find_element(By.ID, element_id).text

    def digest(self, element_id: str):
        return self.driver.execute_script(PICTURE_DIGEST, self.driver.find_element(By.ID, element_id))

    def wait_for_moving_picture(self, element_id: str) -> None:
        seen = set()

        def moved():
            d = self.digest(element_id)
            if d is not None:
                seen.add(d)
            return len(seen) >= 2

        self.wait(moved, f"no changing picture in #{element_id} (pictures seen: {len(seen)})")

    def assert_no_picture_shown(self, element_id: str) -> None:
        """Where words stand instead of a picture, no image (broken or stale) is shown beside them."""
        img = self.driver.find_element(By.ID, element_id)
        self.assertFalse(img.is_displayed(), "an image is shown beside the words")

    def open_player(self, camera: int):
        """PLAY's window, once it has set its range from the camera's recordings; the range."""
        self.click_in_row(camera, "PLAY")
        form = self.driver.find_element(By.ID, "pick")
        last = footage_window(self.rig)[1]
        value = lambda name: form.find_element(By.NAME, name).get_attribute("value")
        # Until the recordings are found the range is the last five minutes before now.
        self.wait(lambda: value("to") and field_time(value("to")) <= last, "the range did not move to the recordings")
        return field_time(value("from")), field_time(value("to"))

    # ---- the cases -----------------------------------------------------------------------------
    def test_a_login_given_once_serves_every_window(self):
        # Either way the browser sends it on every request: the root page, the windows LIVE and
        # PLAY open, the pictures and the pages' own requests (each would be refused without).
        for kept in (False, True):
            with self.subTest(login_in_address=kept):
                self.browser(ADMIN, login_in_address=kept)
                with self.shown_on_failure(f"kept-{kept}"):
                    self.assertNotIn("Unauthorized", self.driver.find_element(By.TAG_NAME, "body").text)
                    root = self.driver.current_window_handle
                    self.click_in_row(1, "LIVE")
                    self.wait_for_moving_picture("live")
                    self.driver.switch_to.window(root)
                    start, end = self.open_player(1)
                    first, last = footage_window(self.rig)
                    self.assertTrue(first <= start < end <= last, (start, end))

    def test_root_page_lists_the_cameras_each_user_may_see(self):
        for user, cameras in ((ADMIN, ["1", "2", "3"]), (OPERATOR, ["1", "2"])):
            with self.subTest(user=user):
                self.browser(user)
                with self.shown_on_failure(user.split(":")[0]):
                    rows = self.driver.find_elements(By.TAG_NAME, "form")
                    self.assertEqual([r.find_element(By.NAME, "camera").get_attribute("value") for r in rows], cameras)
                    for row, camera in zip(rows, cameras):
                        self.assertRegex(row.text, rf"^{camera}\. \S")
                        for button in ("LIVE", "PLAY"):
                            self.assertTrue(row.find_element(By.CSS_SELECTOR, f"input[value='{button}']").is_displayed())

    def test_live_shows_a_moving_picture_of_every_kind_of_camera(self):
        self.browser(ADMIN)
        root = self.driver.current_window_handle
        for camera, kind in ((1, "H.264"), (2, "H.265"), (3, "motion JPEG")):
            with self.subTest(camera=camera, kind=kind), self.shown_on_failure(f"camera-{camera}"):
                self.driver.switch_to.window(root)
                self.click_in_row(camera, "LIVE")
                self.assertTrue(self.text("name").startswith("Live: "), self.text("name"))
                self.wait_for_moving_picture("live")
                self.assertEqual(self.text("state"), "")

    def test_play_plays_the_footage_and_picture_shows_a_still(self):
        self.browser(ADMIN)
        with self.shown_on_failure("player"):
            start, end = self.open_player(1)
            first, last = footage_window(self.rig)
            # Within the recordings: a still at its start is a picture, not a refusal.
            self.assertTrue(first <= start < end <= last, (start, end))
            self.driver.find_element(By.NAME, "still").click()
            self.wait(lambda: self.digest("picture") is not None, "no still")
            self.assertEqual(self.text("state"), "")
            self.driver.find_element(By.NAME, "play").click()
            frames = round(((end - start).total_seconds() + 1) * FOOTAGE_FPS)
            self.wait(lambda: self.text("state") == f"{frames} frames", f"no '{frames} frames' (shown: {self.text('state')!r})")
            self.wait_for_moving_picture("picture")

    def test_where_no_picture_can_come_the_page_says_why(self):
        def viewer(camera):
            return lambda: self.driver.get(f"http://127.0.0.1:{self.rig.http}/viewer.html?camera={camera}&fps=5")

        def player(camera, button, to=None):
            def act():
                self.driver.get(f"http://127.0.0.1:{self.rig.http}/player.html?camera={camera}")
                # As typed: the page keeps a range its user has picked.
                for name, value in (("from", "2024-05-06T10:00:00"), ("to", to)):
                    if value:
                        self.driver.execute_script("var field = document.getElementById('pick').elements[arguments[0]];"
                                                   "field.value = arguments[1];"
                                                   "field.dispatchEvent(new Event('input', {bubbles: true}));",
                                                   name, value)
                self.driver.find_element(By.NAME, button).click()
            return act

        def receipt():
            self.driver.get(f"http://127.0.0.1:{self.rig.http}/RUDReceiptPlayback.html?receiptno=R100")

        no_still = "There is no recorded picture of this camera at 2024-05-06 10:00:00."
        cases = [
            # who, what they do, the words, the image that stands empty
            (OPERATOR, "live camera 3 (refused)", viewer(3),
             "No live picture: You do not have permission on this camera.", "live"),
            (ADMIN, "live camera 9 (none)", viewer(9), "No live picture: Camera is not available.", "live"),
            (ADMIN, "still without footage", player(1, "still"), no_still, "picture"),
            # A camera the user may not see reads as one without footage.
            (OPERATOR, "still of camera 3 (refused)", player(3, "still"), no_still, "picture"),
            (ADMIN, "play without footage", player(1, "play", to="2024-05-06T10:05:00"),
             "There are no recordings of this camera between 2024-05-06 10:00:00 and 2024-05-06 10:05:00.", "picture"),
            (ADMIN, "receipt without footage", receipt,
             "There is no recorded picture of camera 1 at 2024-05-06 ", "still"),
        ]
        browsers = {}
        for user, what, act, words, image in cases:
            with self.subTest(what):
                if user not in browsers:
                    browsers[user] = self.browser(user)
                self.driver = browsers[user]
                with self.shown_on_failure(what):
                    act()
                    self.wait(lambda: self.text("state").startswith(words),
                              f"no {words!r} (shown: {self.text('state')!r})", 10)
                    self.assert_no_picture_shown(image)

    def test_a_live_camera_that_stops_is_told(self):
        self.browser(ADMIN)
        with self.shown_on_failure("stopped"):
            self.driver.get(f"http://127.0.0.1:{self.rig.http}/viewer.html?camera=1&fps=5")
            self.wait_for_moving_picture("live")
            sim = self.rig.live_sim()
            self.addCleanup(self.restart_live_port, sim)
            sim.send_signal(signal.SIGKILL)
            sim.wait()
            # A push without a frame for 10 s ends.
            self.wait(lambda: self.text("state").startswith("The live pictures stopped at "),
                      f"no word of the stop (shown: {self.text('state')!r})", 30)

    def restart_live_port(self, old: subprocess.Popen) -> None:
        self.rig.procs.remove(old)
        new = self.rig.start(old.args, "live_sim-again")
        soak.wait_port(self.rig.live, new, 120)
        self.assertTrue(WaitFor(lambda: self.rig.serves_live((1, 2, 3)), 60), "live pictures did not come back")


def WaitFor(condition, timeout: float) -> bool:
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.2)
    return False


if __name__ == "__main__":
    unittest.main()
