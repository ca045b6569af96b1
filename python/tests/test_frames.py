"""Frames as numpy arrays: pixels by the test-image rules for each format, zero copy over the
registered buffers, buffers lent until frame and arrays are gone, failed frames flagged."""

import gc

import numpy as np
import pytest

import kelvo
from testimages import FORMATS, expected, off_level, ramp, moving_ramp_base

WIDTH, HEIGHT, OFFSET_X, OFFSET_Y = 320, 240, 16, 8


@pytest.mark.parametrize("image", ["Testimage1", "Testimage2", "Off"])
@pytest.mark.parametrize("pixel_format", list(FORMATS))
def test_frames_follow_the_test_image_rules_in_every_format(kelvo_camera, pixel_format, image):
    cam = kelvo_camera
    cam.set(PixelFormat=pixel_format, Width=WIDTH, Height=HEIGHT, OffsetX=OFFSET_X, OffsetY=OFFSET_Y,
            TestImageSelector=image)
    frames = cam.grab(2)
    samples, dtype, _ = FORMATS[pixel_format]
    for n, frame in enumerate(frames):
        assert frame.ok and frame.id == n
        assert (frame.width, frame.height, frame.pixel_format) == (WIDTH, HEIGHT, pixel_format)
        assert (frame.offset_x, frame.offset_y) == (OFFSET_X, OFFSET_Y)
        assert frame.dtype == dtype
        assert frame.shape == ((HEIGHT, WIDTH) if samples == 1 else (HEIGHT, WIDTH, samples))
        if image == "Testimage1":
            grey = ramp(WIDTH, HEIGHT, 0)
        elif image == "Testimage2":
            grey = ramp(WIDTH, HEIGHT, moving_ramp_base(n, WIDTH, OFFSET_X, OFFSET_Y))
        else:
            level = off_level(cam["ExposureTimeAbs"], cam.features["ExposureTimeAbs"].min, cam["GainRaw"])
            grey = np.full((HEIGHT, WIDTH), level, np.uint8)
        np.testing.assert_array_equal(np.asarray(frame), expected(grey, pixel_format))


def test_a_frame_is_a_view_of_the_registered_buffer(kelvo_camera):
    with kelvo_camera.stream(buffers=3) as stream:
        frame = stream.next()
        array = frame.array
        assert array.ctypes.data == frame.buffer_address
        assert frame.buffer_address in stream.buffer_addresses
        assert np.shares_memory(array, np.asarray(frame))
        kept = frame.copy()
        assert not np.shares_memory(kept, array)
        np.testing.assert_array_equal(kept, array)


def test_a_released_frame_refuses_its_pixels_but_keeps_its_record(kelvo_camera):
    with kelvo_camera.stream(buffers=2) as stream:
        frame = stream.next()
        with frame:
            assert frame[0, 0] == 0
        assert frame.released
        for use in (lambda: frame.array, lambda: frame[0, 0], lambda: np.asarray(frame), frame.copy,
                    lambda: frame.shape):
            with pytest.raises(kelvo.FrameReleasedError, match="handed back"):
                use()
        assert frame.ok and frame.width == 1024


def test_an_array_keeps_its_buffer_out_of_the_queue_until_it_is_gone(kelvo_camera):
    with kelvo_camera.stream(buffers=1, timeout=0.3) as stream:
        frame = stream.next()
        array = frame.array
        before = array.copy()
        frame.release()
        del frame
        gc.collect()
        with pytest.raises(kelvo.TimeoutError, match="held by frames or arrays"):
            stream.next()
        # The camera never wrote the lent buffer: the next frame would have moved the pattern.
        np.testing.assert_array_equal(array, before)
        assert stream.lent == 1
        del array
        assert stream.next().ok


def test_arrays_outlive_their_stream_and_camera(kelvo_cameras):
    cam = kelvo_cameras(1, width=64, height=48)[0]
    with cam.stream(buffers=2) as stream:
        array = stream.next().array
    grabbed = cam.grab(3)
    cam.close()
    np.testing.assert_array_equal(array, ramp(64, 48, 0))
    assert [f.id for f in grabbed] == [0, 1, 2]
    np.testing.assert_array_equal(grabbed[2].array, ramp(64, 48, 2))


@pytest.mark.kelvo_camera(failed_buffers=2)
def test_failed_frames_are_flagged_and_refuse_their_pixels(kelvo_camera):
    frames = kelvo_camera.grab(3)
    for frame in frames[:2]:
        assert not frame.ok and frame.status == kelvo.Status.FAILED
        assert frame.error_description == "The buffer was incompletely grabbed."
        with pytest.raises(kelvo.GrabError, match="incompletely grabbed") as raised:
            frame.raise_for_status()
        assert raised.value.error_code == frame.error_code and raised.value.status == "failed"
        with pytest.raises(kelvo.GrabError):
            frame.array
    assert frames[2].ok
    frames[2].raise_for_status()


def test_software_trigger_releases_one_frame_each(kelvo_camera):
    kelvo_camera["TriggerMode"] = "On"
    with kelvo_camera.stream(buffers=2, timeout=0.2) as stream:
        with pytest.raises(kelvo.TimeoutError):
            stream.next()
        for n in range(3):
            kelvo_camera.trigger()
            assert stream.next(timeout=5).id == n
        with pytest.raises(kelvo.TimeoutError):
            stream.next()


def test_single_frame_mode_delivers_one_frame_per_start(kelvo_camera):
    with kelvo_camera.stream(buffers=2, timeout=0.2, acquisition_mode="SingleFrame") as stream:
        assert stream.next(timeout=5).ok
        with pytest.raises(kelvo.TimeoutError):
            stream.next()
        stream.start()
        assert stream.next(timeout=5).ok
    assert kelvo_camera["AcquisitionMode"] == "SingleFrame"


def test_an_image_folder_is_delivered_file_by_file(kelvo_cameras, tmp_path):
    pictures = [np.random.default_rng(n).integers(0, 256, (48, 64), dtype=np.uint8) for n in range(2)]
    for n, picture in enumerate(pictures):
        kelvo.Image(picture).save(tmp_path / f"frame{n}.png")
    cam = kelvo_cameras(1, image_folder=tmp_path, width=64, height=48, pixel_format="Mono16")[0]
    frames = cam.grab(3)
    for frame, picture in zip(frames, pictures + pictures[:1]):  # the folder starts again after its last file
        np.testing.assert_array_equal(frame.array, picture.astype(np.uint16) << 8)
