"""kelvo.Image: files of every format to numpy and back, the pixel formats an array stands for,
and what saving refuses."""

import struct

import numpy as np
import pytest

import kelvo

RNG = np.random.default_rng(7)
ARRAYS = {
    "Mono8": RNG.integers(0, 256, (5, 7), dtype=np.uint8),
    "Mono16": RNG.integers(0, 65536, (5, 7), dtype=np.uint16),
    "RGB8Packed": RNG.integers(0, 256, (5, 7, 3), dtype=np.uint8),
    "BGRA8Packed": RNG.integers(0, 256, (5, 7, 4), dtype=np.uint8),
    "RGB16Packed": RNG.integers(0, 65536, (5, 7, 3), dtype=np.uint16),
}


@pytest.mark.parametrize("suffix", [".png", ".tiff"])
@pytest.mark.parametrize("pixel_format", list(ARRAYS))
def test_saved_arrays_load_back_equal(tmp_path, pixel_format, suffix):
    image = kelvo.Image(ARRAYS[pixel_format])
    assert (image.pixel_format, image.width, image.height) == (pixel_format, 7, 5)
    image.save(tmp_path / ("picture" + suffix))
    loaded = kelvo.Image.load(tmp_path / ("picture" + suffix))
    assert loaded.pixel_format == pixel_format
    np.testing.assert_array_equal(np.asarray(loaded), ARRAYS[pixel_format])


def test_colour_order_follows_the_named_format(tmp_path):
    bgr = ARRAYS["RGB8Packed"]
    kelvo.Image(bgr, pixel_format="BGR8Packed").save(tmp_path / "bgr.png")
    # Files hold RGB: what was B, G, R comes back as R, G, B reversed.
    np.testing.assert_array_equal(kelvo.Image.load(tmp_path / "bgr.png").array, bgr[:, :, ::-1])


def test_pgm_ppm_and_bmp_files_load(tmp_path):
    grey = ARRAYS["Mono8"]
    (tmp_path / "grey.pgm").write_bytes(b"P5 7 5 255\n" + grey.tobytes())
    np.testing.assert_array_equal(kelvo.Image.load(tmp_path / "grey.pgm").array, grey)
    rgb = ARRAYS["RGB8Packed"]
    (tmp_path / "colour.ppm").write_bytes(b"P6 7 5 255\n" + rgb.tobytes())
    np.testing.assert_array_equal(kelvo.Image.load(tmp_path / "colour.ppm").array, rgb)
    # 24-bit BMP: bottom-up rows of B, G, R, each padded to 4 bytes.
    rows = b"".join(rgb[y, :, ::-1].tobytes() + b"\0" * 3 for y in reversed(range(5)))
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, 7, 5, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    (tmp_path / "colour.bmp").write_bytes(header + info + rows)
    np.testing.assert_array_equal(kelvo.Image.load(tmp_path / "colour.bmp").array, rgb)


def test_a_frame_becomes_an_image_in_its_own_format(kelvo_camera, tmp_path):
    kelvo_camera.set(PixelFormat="BGR8Packed", Width=32, Height=16)
    frame = kelvo_camera.grab(1)[0]
    image = kelvo.Image(frame)
    assert image.pixel_format == "BGR8Packed"
    image.save(tmp_path / "frame.png")
    np.testing.assert_array_equal(kelvo.Image.load(tmp_path / "frame.png").array, frame.array[:, :, ::-1])


def test_the_array_is_a_view_that_keeps_the_image(tmp_path):
    kelvo.Image(ARRAYS["Mono8"]).save(tmp_path / "a.png")
    array = kelvo.Image.load(tmp_path / "a.png").array  # the image object is gone at once
    np.testing.assert_array_equal(array, ARRAYS["Mono8"])


@pytest.mark.parametrize("array, pixel_format, error", [
    (np.zeros((4, 4), np.float32), None, TypeError),
    (np.zeros((4, 4), np.int16), None, TypeError),
    (np.zeros(16, np.uint8), None, ValueError),
    (np.zeros((4, 4, 2), np.uint8), None, ValueError),
    (np.zeros((0, 4), np.uint8), None, ValueError),
    (np.zeros((4, 4), np.uint8), "Mono16", kelvo.InvalidArgumentError),
    (np.zeros((4, 4), np.uint8), "Mono12Packed", kelvo.InvalidArgumentError),
], ids=["float", "signed", "flat", "two-channels", "empty", "format-mismatch", "unsupported-format"])
def test_arrays_that_are_no_image_are_refused(array, pixel_format, error):
    with pytest.raises(error):
        kelvo.Image(array, pixel_format=pixel_format)


# A smooth picture for the lossy format, its channels further apart than the loss.
_Y, _X, _C = np.mgrid[0:5, 0:7, 0:3]
SMOOTH = (16 + 4 * _X + 6 * _Y + 20 * _C).astype(np.uint8)


@pytest.mark.parametrize("name, array, tolerance", [
    ("picture.jpg", SMOOTH, 4),
    ("picture.jpeg", SMOOTH[:, :, 0], 4),
    ("picture.bmp", ARRAYS["BGRA8Packed"], 0),
    ("picture.pgm", ARRAYS["Mono16"], 0),
    ("picture.ppm", ARRAYS["RGB8Packed"], 0),
], ids=["jpeg", "jpeg-grey", "bmp", "pgm", "ppm"])
def test_jpeg_bmp_and_pnm_arrays_load_back(tmp_path, name, array, tolerance):
    kelvo.Image(array).save(tmp_path / name)
    loaded = np.asarray(kelvo.Image.load(tmp_path / name))
    assert (loaded.shape, loaded.dtype) == (array.shape, array.dtype)
    assert np.abs(loaded.astype(int) - array).max() <= tolerance
    assert [p.name for p in tmp_path.iterdir()] == [name]


@pytest.mark.parametrize("name, pixel_format", [
    ("picture.jpg", "Mono16"), ("picture.jpg", "BGRA8Packed"), ("picture.bmp", "RGB16Packed"),
    ("picture.ppm", "BGRA8Packed"),
])
def test_formats_refuse_the_pixels_they_cannot_hold(tmp_path, name, pixel_format):
    with pytest.raises(kelvo.InvalidArgumentError, match=pixel_format):
        kelvo.Image(ARRAYS[pixel_format]).save(tmp_path / name)
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("name", ["picture.gif", "picture"])
def test_saving_names_the_formats_it_writes(tmp_path, name):
    with pytest.raises(kelvo.InvalidArgumentError, match="PNG, TIFF, JPEG, BMP, PNM and raw"):
        kelvo.Image(ARRAYS["Mono8"]).save(tmp_path / name)
    assert not list(tmp_path.iterdir())


def test_the_format_argument_overrides_the_extension(tmp_path):
    kelvo.Image(ARRAYS["Mono8"]).save(tmp_path / "picture.dat", format="pnm")
    assert (tmp_path / "picture.dat").read_bytes().startswith(b"P5")


def test_corrupt_files_raise_the_hosts_error(tmp_path):
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 20)
    with pytest.raises(kelvo.RuntimeError, match="bad.png"):
        kelvo.Image.load(tmp_path / "bad.png")
