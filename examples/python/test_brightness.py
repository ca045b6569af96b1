"""Tests an application function against emulated cameras: no hardware, every camera closed after
each test.

    PYTHONPATH=build/release/python python3 -m pytest examples/python
"""

import pytest

from brightness import mean_brightness


@pytest.mark.kelvo_camera(image="Off")
def test_a_longer_exposure_is_brighter(kelvo_camera):
    kelvo_camera["ExposureTimeAbs"] = 10000.0
    dim = mean_brightness(kelvo_camera)
    kelvo_camera["ExposureTimeAbs"] = 40000.0
    assert mean_brightness(kelvo_camera) > dim


@pytest.mark.parametrize("kelvo_camera", [{"pixel_format": "Mono8"}, {"pixel_format": "Mono16"}],
                         indirect=True, ids=["8-bit", "16-bit"])
def test_the_ramp_is_mid_grey_in_any_bit_depth(kelvo_camera):
    kelvo_camera["TestImageSelector"] = "Testimage1"
    assert mean_brightness(kelvo_camera) == pytest.approx(0.5, abs=0.01)


@pytest.mark.kelvo_camera(failed_buffers=2, width=64, height=64)
def test_failed_frames_are_skipped(kelvo_camera):
    assert 0 < mean_brightness(kelvo_camera, frames=2) < 1


def test_each_camera_is_measured_on_its_own(kelvo_cameras):
    bright, dark = kelvo_cameras(2, image="Off")
    bright["GainRaw"] = 1000
    dark["GainRaw"] = 200
    assert mean_brightness(bright) > mean_brightness(dark)
