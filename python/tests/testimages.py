"""The test-image rules the camera follows, as numpy arrays, for checking frames pixel by pixel.

The generator draws Mono8; every other format is the host converter's output: grey in every
colour channel, alpha opaque, 16-bit samples MSB aligned (grey << 8).
"""

import numpy as np

# format: (samples per pixel, dtype, index of the alpha sample or None)
FORMATS = {
    "Mono8": (1, np.uint8, None),
    "Mono16": (1, np.uint16, None),
    "RGB8Packed": (3, np.uint8, None),
    "BGR8Packed": (3, np.uint8, None),
    "BGRA8Packed": (4, np.uint8, 3),
    "RGB16Packed": (3, np.uint16, None),
}


def ramp(width, height, base):
    """Testimage1 (base 0) and Testimage2: (x + y + base) mod 256."""
    y, x = np.mgrid[0:height, 0:width]
    return ((x + y + base) % 256).astype(np.uint8)


def moving_ramp_base(frame, width, offset_x=0, offset_y=0):
    """The ramp's start in the n-th frame of a Continuous acquisition, shifted by the AOI offsets."""
    return (offset_x + offset_y * width + frame) & 0xFF


def off_level(exposure, exposure_min, gain):
    """Mode Off: ((e - min) / 100000) * 255 * (gain / 50), cut to 0..255."""
    level = ((exposure - exposure_min) / 100000.0) * 255.0 * (gain / 50.0)
    return 255 if level > 255 else int(level) if level > 0 else 0


def expected(grey, pixel_format):
    """The frame a Mono8 picture `grey` becomes in `pixel_format`."""
    samples, dtype, alpha = FORMATS[pixel_format]
    value = grey.astype(dtype)
    if dtype == np.uint16:
        value = value << 8
    if samples == 1:
        return value
    out = np.repeat(value[:, :, None], samples, axis=2)
    if alpha is not None:
        out[:, :, alpha] = 255
    return out
