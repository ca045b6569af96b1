"""A pytest plugin that gives any test suite emulated cameras.

Enable it with ``-p kelvo.pytest_plugin`` or ``pytest_plugins = ["kelvo.pytest_plugin"]`` in a
conftest.py. Fixtures:

``kelvo_camera``
    An open emulated camera, closed and destroyed after the test, passed or failed. Its settings
    come from ``@pytest.mark.kelvo_camera(...)`` or from indirect parametrisation
    (``@pytest.mark.parametrize("kelvo_camera", [{...}], indirect=True)``), both taking the
    keywords of ``configure_camera``.

``kelvo_cameras``
    A function: ``kelvo_cameras(n, **settings)`` opens n cameras with those settings and returns
    them in a list; all are closed after the test.

The emulation offers ``--kelvo-cameras`` cameras (default 8), without settings files, so that every
test starts from the cameras' defaults.
"""

import os

import pytest

import kelvo

_SETTINGS = ("image", "pixel_format", "width", "height", "image_folder", "failed_buffers", "features")


def configure_camera(camera, image=None, pixel_format=None, width=None, height=None, image_folder=None,
                     failed_buffers=0, features=None):
    """Applies the fixture's settings to an open camera.

    image: the test image ("Off", "Testimage1", "Testimage2"); pixel_format: "Mono8", "Mono16",
    "RGB8Packed", "BGR8Packed", "BGRA8Packed", "RGB16Packed"; width, height: the area of
    interest; image_folder: a file or folder of image files to deliver instead of the test image
    (ImageFileMode On, TestImageSelector Off); failed_buffers: how many of the next buffers fail; features: any other
    features, {name: value}, written last in their order.
    """
    if pixel_format is not None:
        camera["PixelFormat"] = pixel_format
    if width is not None:
        camera["Width"] = width
    if height is not None:
        camera["Height"] = height
    if image_folder is not None:
        # The camera reads its files only while no test image is selected.
        if image not in (None, "Off"):
            raise pytest.UsageError(f"image={image!r} and image_folder exclude each other: files replace the "
                                    f"test image")
        image = "Off"
        camera["ImageFilename"] = os.fspath(image_folder)
        camera["ImageFileMode"] = "On"
    if image is not None:
        camera["TestImageSelector"] = image
    for name, value in (features or {}).items():
        camera[name] = value
    if failed_buffers:
        camera["ForceFailedBufferCount"] = failed_buffers
        camera.execute("ForceFailedBuffer")
    return camera


def _check(settings, where):
    unknown = sorted(set(settings) - set(_SETTINGS))
    if unknown:
        raise pytest.UsageError(f"{where}: unknown kelvo camera setting(s) {', '.join(unknown)}; "
                                f"known: {', '.join(_SETTINGS)}")
    return settings


def pytest_addoption(parser):
    group = parser.getgroup("kelvo")
    group.addoption("--kelvo-cameras", type=int, default=None,
                    help="number of emulated cameras the kelvo fixtures choose from (default 8)")
    parser.addini("kelvo_cameras", "number of emulated cameras the kelvo fixtures choose from", default="8")


def pytest_configure(config):
    config.addinivalue_line("markers", "kelvo_camera(**settings): settings of the kelvo_camera fixture "
                                       "(image, pixel_format, width, height, image_folder, failed_buffers, "
                                       "features)")
    count = config.getoption("--kelvo-cameras") or int(config.getini("kelvo_cameras"))
    # Without settings files, so that no test sees what another one wrote.
    kelvo.emulation(cameras=count, settings_folder=None)


class _Cameras:
    """The cameras one test opened; the fixture closes them all, whatever happened."""

    def __init__(self):
        self.open = []

    def take(self, n, settings):
        used = {camera.serial_number for camera in self.open}
        free = [info for info in kelvo.devices()
                if info.device_class == "DravikVovEdo" and info.serial_number not in used]
        if len(free) < n:
            raise pytest.UsageError(f"the test asks for {n} more emulated camera(s), {len(free)} are free; "
                                    f"raise --kelvo-cameras")
        cameras = []
        for info in free[:n]:
            camera = kelvo.open(info)
            self.open.append(camera)
            cameras.append(configure_camera(camera, **settings))
        return cameras

    def close(self):
        errors = []
        for camera in reversed(self.open):
            try:
                camera.close()  # stops a stream the test left running
            except kelvo.Error as error:
                errors.append(f"{camera.serial_number}: {error}")
        self.open.clear()
        return errors


@pytest.fixture
def kelvo_cameras():
    """kelvo_cameras(n, **settings): n open emulated cameras, closed after the test."""
    cameras = _Cameras()

    def take(n=1, **settings):
        return cameras.take(n, _check(settings, "kelvo_cameras"))

    try:
        yield take
    finally:
        errors = cameras.close()
    if errors:
        pytest.fail("closing the kelvo cameras failed: " + "; ".join(errors))


@pytest.fixture
def kelvo_camera(request, kelvo_cameras):
    """An open emulated camera with the settings of the kelvo_camera mark or the parameter."""
    settings = {}
    marker = request.node.get_closest_marker("kelvo_camera")
    if marker is not None:
        settings.update(_check(marker.kwargs, "@pytest.mark.kelvo_camera"))
    param = getattr(request, "param", None)
    if param is not None:
        if not isinstance(param, dict):
            raise pytest.UsageError("the kelvo_camera fixture is parametrised with dicts of its settings")
        settings.update(_check(param, "kelvo_camera parameter"))
    return kelvo_cameras(1, **settings)[0]
