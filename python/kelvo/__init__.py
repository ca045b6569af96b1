"""kelvo: the Kelvo host API's cameras from Python, with their images as numpy arrays.

    import kelvo
    kelvo.emulation(cameras=2)
    with kelvo.open("0815-0000") as cam:
        cam["PixelFormat"] = "Mono16"
        frames = cam.grab(3)
        with cam.stream(buffers=8) as stream:
            for frame in stream:
                ...

See docs/python.md for the whole interface.
"""

import atexit as _atexit
import os as _os
from typing import Any, Dict, Iterator, Optional, Tuple, Union

from ._errors import (
    AccessError,
    DeviceNotFoundError,
    DynamicCastError,
    Error,
    FeatureNotFoundError,
    FrameReleasedError,
    GrabError,
    InvalidArgumentError,
    LogicalError,
    OutOfRangeError,
    RuntimeError,
    TimeoutError,
)
from ._kelvo import Camera, DeviceInfo, Feature, Frame, Image, Status, Stream, devices, open
from . import _kelvo

__all__ = [
    "AccessError", "Camera", "DeviceInfo", "DeviceNotFoundError", "DynamicCastError", "Error", "Feature",
    "FeatureNotFoundError", "Features", "Frame", "FrameReleasedError", "GrabError", "Image",
    "InvalidArgumentError", "LogicalError", "OutOfRangeError", "RuntimeError", "Status", "Stream",
    "TimeoutError", "devices", "emulation", "open",
]

_UNCHANGED = object()


def emulation(cameras: Optional[int] = None, *, settings_folder: Union[str, "_os.PathLike[str]", None] = _UNCHANGED,
              settings_errors: Optional[bool] = None) -> Dict[str, Any]:
    """Sets what the emulation offers and returns the settings now in force.

    cameras: how many emulated cameras enumeration finds (1..256). Without this call, or before
    one sets it, the first enumeration offers one camera (unless KELVO_VOVEDO says otherwise).
    settings_folder: the folder of the per-camera settings files (written at close, read at open);
    None: no settings files. settings_errors: True lets their load and save failures reach the
    caller. Raises kelvo.LogicalError while cameras are open.
    """
    if cameras is not None and (isinstance(cameras, bool) or not isinstance(cameras, int)):
        raise TypeError("cameras is an int from 1 to 256")
    change_folder = settings_folder is not _UNCHANGED
    folder = None
    if change_folder and settings_folder is not None:
        folder = _os.fspath(settings_folder)
        if not folder:
            raise ValueError("settings_folder is a folder's path, or None for no settings files")
    _kelvo._configure(cameras, change_folder, folder, settings_errors)
    return _kelvo._emulation_state()


class Features:
    """A camera's feature tree: iterates every feature depth first from the Root category, in
    document order (categories included); ``features["Width"]`` is one Feature; ``walk()`` gives
    (depth, feature) pairs."""

    def __init__(self, camera: Camera) -> None:
        self._camera = camera

    def __getitem__(self, name: str) -> Feature:
        return self._camera.feature(name)

    def __contains__(self, name: str) -> bool:
        return name in self._camera

    def __iter__(self) -> Iterator[Feature]:
        for _, feature in self.walk():
            yield feature

    def walk(self) -> Iterator[Tuple[int, Feature]]:
        """(depth, feature) for every feature below Root, a category before its features."""
        seen = set()
        stack = [(0, child) for child in reversed(self._camera._root().children)]
        while stack:
            depth, feature = stack.pop()
            name = feature.name
            if name in seen:  # a feature listed in two categories is shown once
                continue
            seen.add(name)
            yield depth, feature
            if feature.type == "Category":
                stack.extend((depth + 1, child) for child in reversed(feature.children))

    def __repr__(self):
        return f"<kelvo.Features of {self._camera.serial_number}>"


Camera.features = property(Features, doc="The camera's feature tree (kelvo.Features).")

# Cameras still open when the interpreter ends are closed, so their settings files are written.
_atexit.register(_kelvo._close_all)
