# Gives every test here the kelvo_camera and kelvo_cameras fixtures.
import pathlib
import sys

try:
    import kelvo  # noqa: F401  (installed, or on PYTHONPATH)
except ImportError:
    # Run from a checkout after scripts/run: the release build's package.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "build" / "release" / "python"))

pytest_plugins = ["kelvo.pytest_plugin"]
