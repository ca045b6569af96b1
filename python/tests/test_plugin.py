"""The pytest plugin as a test suite meets it: fixtures with settings, several cameras, and every
camera closed after a test, also one that failed with a stream still running."""

import pytest

import kelvo



@pytest.fixture(autouse=True)
def restore_emulation():
    # The inner runs configure the emulation for themselves.
    before = kelvo.emulation()
    yield
    kelvo.emulation(cameras=before["cameras"], settings_folder=before["settings_folder"])

INNER = """
import pytest

@pytest.mark.kelvo_camera(pixel_format="Mono16", width=64, height=32)
def test_marked(kelvo_camera):
    assert kelvo_camera["PixelFormat"] == "Mono16"
    assert kelvo_camera.grab(1)[0].shape == (32, 64)

@pytest.mark.parametrize("kelvo_camera", [{"image": "Testimage1"}, {"image": "Off"}], indirect=True,
                         ids=["ramp", "uniform"])
def test_parametrised(kelvo_camera):
    assert kelvo_camera["TestImageSelector"] in ("Testimage1", "Off")

def test_several(kelvo_cameras):
    cameras = kelvo_cameras(3, width=32, height=16)
    assert len({c.serial_number for c in cameras}) == 3
    assert all(c["Width"] == 32 for c in cameras)

def test_fails_while_grabbing(kelvo_camera):
    stream = kelvo_camera.stream(buffers=2)
    assert stream.next().ok
    assert False, "the application under test failed"
"""


def test_the_fixtures_configure_cameras_and_close_them_after_a_failing_test(pytester):
    pytester.makepyfile(INNER)
    result = pytester.runpytest_inprocess("-p", "kelvo.pytest_plugin", "--kelvo-cameras", "4")
    result.assert_outcomes(passed=4, failed=1)
    result.stdout.fnmatch_lines(["*the application under test failed*"])
    assert kelvo._kelvo._open_count() == 0
    # The camera the failing test held, with its stream, is free again.
    with kelvo.open("0815-0000") as cam:
        assert cam.grab(1)[0].ok


def test_unknown_settings_and_too_many_cameras_are_usage_errors(pytester):
    pytester.makepyfile("""
        import pytest

        @pytest.mark.kelvo_camera(colour="red")
        def test_unknown(kelvo_camera):
            pass

        def test_too_many(kelvo_cameras):
            kelvo_cameras(3)
    """)
    result = pytester.runpytest_inprocess("-p", "kelvo.pytest_plugin", "--kelvo-cameras", "2")
    result.assert_outcomes(errors=1, failed=1)
    result.stdout.fnmatch_lines(["*unknown kelvo camera setting(s) colour*", "*3 more emulated camera(s), 2 are free*"])
    assert kelvo._kelvo._open_count() == 0
