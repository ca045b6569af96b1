"""kelvo view in a real browser: headless Chromium driven through WebDriver.

Each case starts its own viewer and opens its page in one Chromium shared by the suite, then does
what a user does there (buttons, fields, lists) and checks what the page shows, reading pixels back
from the page's canvas.

    browser_test.py --kelvo build/release/bin/kelvo --output DIR [unittest arguments]

Exits 77 (skipped) when Chromium, its driver or Selenium is missing. VOVEDO_VIEWER_SCREENSHOT names
a file to which the screenshot case also writes its picture (docs/viewer.png is made that way).
"""

import argparse
import base64
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer import TIMEOUT, Viewer, wait_for  # noqa: E402

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
WINDOW = (1280, 1000)
KELVO = None
OUTPUT = None

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError:  # checked in main
    webdriver = None


def start_chromium(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
             f'--user-data-dir={profile}', f'--window-size={WINDOW[0]},{WINDOW[1]}',
             # Names other than the viewer's resolve to nothing: the browser reaches loopback only.
             '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1']
    # The sandbox needs an unprivileged user; as root (CI) Chromium refuses to start with it.
    if os.geteuid() == 0:
        flags.append('--no-sandbox')
    for flag in flags:
        options.add_argument(flag)
    options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                              'download.prompt_for_download': False})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
    driver.set_script_timeout(TIMEOUT)
    return driver


def png_rows(data, count):
    """Width, height, bit depth, channels and the first `count` rows of an 8-bit PNG, unfiltered."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    position, idat = 8, b''
    while position < len(data):
        length, kind = struct.unpack('>I4s', data[position:position + 8])
        chunk = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunk)
        elif kind == b'IDAT':
            idat += chunk
    assert depth == 8 and interlace == 0, 'only plain 8-bit PNGs are read here'
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    stride = width * channels
    raw = zlib.decompressobj().decompress(idat, (stride + 1) * count)
    rows, previous = [], bytearray(stride)
    for y in range(count):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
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
    return width, height, depth, channels, rows


class BrowserTest(unittest.TestCase):
    driver = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='kelvo-view-test-')
        cls.downloads = os.path.join(cls.folder, 'downloads')
        os.mkdir(cls.downloads)
        cls.driver = start_chromium(os.path.join(cls.folder, 'profile'), cls.downloads)

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open(self, cameras=1, devices=()):
        self.viewer = Viewer(KELVO, devices=devices, cameras=cameras)
        self.addCleanup(self.viewer.stop)
        self.driver.get(self.viewer.url)
        wait_for(lambda: self.script('return window.kelvoView && window.kelvoView.ready'), 'the page to load')
        for camera in range(max(cameras, len(devices))):
            self.wait_shown(camera, 1)

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def panel(self, camera):
        return self.driver.find_element(By.CSS_SELECTOR, f'.camera[data-index="{camera}"]')

    def control(self, feature, camera=0):
        return self.panel(camera).find_element(By.CSS_SELECTOR, f'[data-feature="{feature}"].feature [data-feature]')

    def error_beside(self, feature, camera=0):
        return self.panel(camera).find_element(By.CSS_SELECTOR, f'[data-feature-error="{feature}"]').text

    def shown(self, camera):
        return self.script('return window.kelvoView.shown[arguments[0]]', camera)

    def wait_shown(self, camera, more, since=None):
        start = self.shown(camera) if since is None else since
        return wait_for(lambda: self.shown(camera) >= start + more and self.shown(camera),
                        f'camera {camera} to show {more} more frame(s)')

    def frame_id(self, camera=0):
        return int(self.panel(camera).find_element(By.CSS_SELECTOR, 'canvas.live').get_attribute('data-frame-id'))

    def shown_frame(self, camera, x, y, width=1, height=1):
        """The id of the frame on the camera's canvas and red samples of it (the image is grey, so
        each is the grey value), read at once: the page draws nothing while a script runs."""
        return self.script(
            'const canvas = document.querySelector(`.camera[data-index="${arguments[0]}"] canvas.live`);'
            'const data = canvas.getContext("2d").getImageData(arguments[1], arguments[2], arguments[3], arguments[4]).data;'
            'const red = []; for (let i = 0; i < data.length; i += 4) red.push(data[i]);'
            'return [Number(canvas.dataset.frameId), red];',
            camera, x, y, width, height)

    def pixels(self, camera, x, y, width=1, height=1):
        return self.shown_frame(camera, x, y, width, height)[1]

    def canvas_size(self, camera=0):
        return self.script('const c = document.querySelector(`.camera[data-index="${arguments[0]}"] canvas.live`);'
                           'return [c.width, c.height];', camera)

    def type_into(self, feature, text, camera=0):
        field = self.control(feature, camera)
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(text, Keys.ENTER)

    def page_state(self, camera=0):
        return self.panel(camera).get_attribute('data-state')

    def set_running(self, running, camera=0):
        wanted = 'grabbing' if running else 'stopped'
        if self.page_state(camera) != wanted:
            self.panel(camera).find_element(By.CSS_SELECTOR, 'button.run').click()
        wait_for(lambda: self.page_state(camera) == wanted, f'camera {camera} to be {wanted}')

    def test_live_image_changes_from_frame_to_frame(self):
        self.open()
        first_id, first = self.frame_id(), self.pixels(0, 0, 100, 64, 1)
        wait_for(lambda: self.frame_id() != first_id, 'another frame')
        # The moving test image raises every pixel by one grey level per frame.
        self.assertNotEqual(self.pixels(0, 0, 100, 64, 1), first)
        self.assertEqual(self.canvas_size(), [1024, 1040])
        self.assertEqual(self.page_state(), 'grabbing')

    def test_failed_buffers_are_counted(self):
        self.open()
        self.viewer.api('POST', '/api/cameras/0/features/ForceFailedBufferCount', {'value': 2})
        self.control('ForceFailedBuffer').click()
        failed = self.panel(0).find_element(By.CSS_SELECTOR, '.failed')
        wait_for(lambda: failed.text == '2', 'two failed buffers on the page')
        self.assertNotEqual(failed.get_attribute('title'), '')
        # The camera goes on delivering after them.
        self.wait_shown(0, 2)

    def test_width_640_changes_the_image_size(self):
        self.open()
        # The image format is locked while grabbing: the field says so by being disabled.
        self.assertFalse(self.control('Width').is_enabled())
        self.set_running(False)
        wait_for(lambda: self.control('Width').is_enabled(), 'Width to become writable')
        self.type_into('Width', '640')
        wait_for(lambda: self.viewer.feature('Width')['value'] == 640, 'the camera to take Width 640')
        self.assertEqual(self.error_beside('Width'), '')
        self.set_running(True)
        wait_for(lambda: self.canvas_size() == [640, 1040], 'a 640 pixel wide image on the page')

    def test_test_image_off_shows_uniform_96(self):
        self.open()
        Select(self.control('TestImageSelector')).select_by_value('Off')
        # Off at the default exposure and gain is a uniform grey of 96.
        points = [(0, 0), (511, 519), (1023, 1039), (700, 100)]
        wait_for(lambda: all(self.pixels(0, x, y) == [96] for x, y in points), 'a uniform grey of 96')
        self.assertEqual(set(self.pixels(0, 0, 500, 1024, 1)), {96})

    def test_out_of_range_gain_shows_the_camera_error_beside_its_control(self):
        self.open()
        self.type_into('GainRaw', '5000')
        error = wait_for(lambda: self.error_beside('GainRaw'), 'an error beside GainRaw')
        self.assertEqual(error, 'GainRaw: 5000 is out of range 192..1023')
        self.assertEqual(self.viewer.feature('GainRaw')['value'], 192)
        # The field shows the camera's value again; a valid value clears the error.
        wait_for(lambda: self.control('GainRaw').get_attribute('value') == '192', 'the field to show 192 again')
        self.type_into('GainRaw', '400')
        wait_for(lambda: self.error_beside('GainRaw') == '', 'the error to clear')
        self.assertEqual(self.viewer.feature('GainRaw')['value'], 400)

    def test_trigger_software_delivers_one_frame(self):
        self.open()
        self.set_running(False)
        # Free running, this camera would deliver hundreds a second: one frame more than triggered
        # shows at once, with no need to wait and see.
        for name, value in [('AcquisitionFrameRateAbs', 1000), ('ExposureTimeAbs', 100)]:
            self.viewer.api('POST', f'/api/cameras/0/features/{name}', {'value': value})
        Select(self.control('TriggerMode')).select_by_value('On')
        wait_for(lambda: self.viewer.feature('TriggerMode')['value'] == 'On', 'TriggerMode On')
        self.set_running(True)
        delivered = self.viewer.state()['delivered']
        shown = self.shown(0)
        for expected in (delivered + 1, delivered + 2):
            self.control('TriggerSoftware').click()
            wait_for(lambda: self.viewer.state()['delivered'] >= expected, f'frame {expected}')
            self.assertEqual(self.viewer.state()['delivered'], expected)
            self.wait_shown(0, 1, since=shown)
            shown = self.shown(0)
        self.assertEqual(self.viewer.state()['delivered'], delivered + 2)

    def test_snapshot_downloads_the_frame_as_lossless_png(self):
        self.open()
        Select(self.control('TestImageSelector')).select_by_value('Testimage1')
        # Two frames alike: the moving ramp changes every frame, so the fixed one is on the page.
        frames = []
        wait_for(lambda: frames.append(self.shown_frame(0, 8, 8, 64, 1)) or
                 (len(frames) > 1 and frames[-1][0] != frames[-2][0] and frames[-1][1] == frames[-2][1]),
                 'the fixed ramp')
        self.set_running(False)
        shown = self.frame_id()
        self.panel(0).find_element(By.CSS_SELECTOR, 'button.snapshot').click()
        name = f'0815-0000_{shown}.png'
        path = os.path.join(self.downloads, name)
        wait_for(lambda: os.path.exists(path), f'the download {name}')
        with open(path, 'rb') as file:
            width, height, depth, channels, rows = png_rows(file.read(), 4)
        self.assertEqual((width, height, depth, channels), (1024, 1040, 8, 1))
        # The fixed ramp, exactly: JPEG would have rounded some of it.
        for y, row in enumerate(rows):
            self.assertEqual(row, bytes((x + y) % 256 for x in range(width)), f'row {y}')

    def test_two_cameras_side_by_side_and_one_unplugged(self):
        self.open(cameras=2, devices=('0', '1'))
        left, right = self.panel(0).rect, self.panel(1).rect
        self.assertEqual(round(left['y']), round(right['y']))
        self.assertGreaterEqual(right['x'], left['x'] + left['width'])
        # Each panel shows its own camera: the right one turns uniform grey, the left one stays a ramp.
        self.viewer.api('POST', '/api/cameras/1/features/TestImageSelector', {'value': 'Off'})
        wait_for(lambda: self.pixels(1, 0, 0, 64, 1) == [96] * 64, 'camera 1 to show a uniform grey')
        self.assertGreater(len(set(self.pixels(0, 0, 0, 64, 1))), 32)
        self.save_screenshot()
        self.panel(1).find_element(By.CSS_SELECTOR, 'button.unplug').click()
        wait_for(lambda: self.page_state(1) == 'unplugged', 'camera 1 to show it was unplugged')
        note = self.panel(1).find_element(By.CSS_SELECTOR, '.unplugged-note')
        self.assertTrue(note.is_displayed())
        self.assertFalse(self.panel(1).find_element(By.CSS_SELECTOR, 'button.run').is_enabled())
        # The other camera goes on.
        self.wait_shown(0, 3)
        self.assertEqual(self.page_state(0), 'grabbing')

    def save_screenshot(self):
        picture = self.driver.get_screenshot_as_png()
        for path in filter(None, [os.path.join(OUTPUT, 'viewer.png'), os.environ.get('VOVEDO_VIEWER_SCREENSHOT')]):
            with open(path, 'wb') as file:
                file.write(picture)
        # Decoded by the browser, which reads PNG as any viewer does: many colours, not a blank page.
        colours = self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1];'
            'const image = new Image(); image.src = "data:image/png;base64," + arguments[0];'
            'image.decode().then(() => {'
            '  const canvas = document.createElement("canvas"); canvas.width = image.width; canvas.height = image.height;'
            '  const context = canvas.getContext("2d"); context.drawImage(image, 0, 0);'
            '  const data = context.getImageData(0, 0, image.width, image.height).data; const seen = new Set();'
            '  for (let i = 0; i < data.length; i += 4 * 97) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);'
            '  done([image.width, image.height, seen.size]);'
            '}, (error) => done([0, 0, 0]));',
            base64.b64encode(picture).decode())
        self.assertEqual(colours[0], WINDOW[0])
        self.assertGreater(colours[1], WINDOW[1] // 2)
        self.assertGreater(colours[2], 64, 'the screenshot is nearly blank')


def main():
    global KELVO, OUTPUT
    parser = argparse.ArgumentParser()
    parser.add_argument('--kelvo', required=True)
    parser.add_argument('--output', required=True)
    args, rest = parser.parse_known_args()
    KELVO, OUTPUT = args.kelvo, args.output
    missing = [what for what, ok in [('python3-selenium', webdriver is not None),
                                      ('chromium', os.access(CHROMIUM, os.X_OK)),
                                      ('chromium-driver', os.access(CHROMEDRIVER, os.X_OK))] if not ok]
    if missing:
        print('skipped: not installed: ' + ', '.join(missing) + ' (scripts/install-deps installs them)')
        sys.exit(77)
    os.makedirs(OUTPUT, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
