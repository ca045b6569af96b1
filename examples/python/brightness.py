"""A small "application" to test: the mean brightness over a few good frames of a camera, skipping
failed ones. test_brightness.py tests it against emulated cameras with the kelvo pytest plugin."""

import numpy as np


def mean_brightness(camera, frames=3, timeout=5.0):
    """The mean grey level (0..1) of the next `frames` good frames; failed frames are skipped."""
    levels = []
    with camera.stream(buffers=4, timeout=timeout) as stream:
        for frame in stream:
            if frame.ok:
                full_scale = np.iinfo(frame.dtype).max
                levels.append(float(frame.array.mean()) / full_scale)
            if len(levels) == frames:
                break
    return sum(levels) / len(levels)
