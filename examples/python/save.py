"""save: grabs three frames in each of two pixel formats and saves them with kelvo.Image, then
loads one back.

    PYTHONPATH=build/release/python python3 examples/python/save.py [OUTPUT_FOLDER]
"""

import pathlib
import sys

import numpy as np

import kelvo


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    kelvo.emulation(cameras=1)
    with kelvo.open() as camera:
        for pixel_format, suffix in [("Mono8", "png"), ("RGB16Packed", "tiff")]:
            camera["PixelFormat"] = pixel_format
            # grab() returns frames that own their buffers: they stay valid after the grab.
            for frame in camera.grab(3, timeout=5.0):
                path = folder / f"{camera.serial_number}_{pixel_format}_{frame.id:06}.{suffix}"
                kelvo.Image(frame).save(path)  # the frame's own pixel format
                print(f"saved {path}")
    loaded = kelvo.Image.load(path)
    print(f"loaded {loaded}: same pixels {np.array_equal(loaded.array, frame.array)}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "grab-output"))
