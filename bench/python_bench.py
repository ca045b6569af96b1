"""Guards what the Python package kelvo costs over the host API, each measure against the same
work in C++ (build/<preset>/bin/python_baseline_bench) in the same run, alternating rounds:
- free-running 4096 x 4096 Mono8 grab (Testimage2, exposure 100 us, no frame rate, 8 buffers):
  Python's frame rate at least 0.9 x C++'s (a copy of the frame, or the interpreter's lock held
  across the wait, shows here);
- reading an integer feature (cam["Width"]): at most 1 us, C++'s read beside it;
- kelvo.Image.load of a 1920 x 1080 RGB PNG: at most 1.1 x CKelvoImage::Load of the same file.

    /usr/bin/python3 bench/python_bench.py [build/release] [--quick]     (alone, on a quiet machine)
"""

import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

args = [a for a in sys.argv[1:] if a != "--quick"]
QUICK = "--quick" in sys.argv
BUILD = pathlib.Path(args[0] if args else "build/release").resolve()
sys.path.insert(0, str(BUILD / "python"))

import numpy as np  # noqa: E402

import kelvo  # noqa: E402

BASELINE = BUILD / "bin" / "python_baseline_bench"
ROUNDS = 2 if QUICK else 5
GRAB_FRAMES = 100 if QUICK else 400
FEATURE_READS = 200_000 if QUICK else 1_000_000
LOADS = 10 if QUICK else 30


def baseline(*arguments):
    out = subprocess.run([str(BASELINE), *map(str, arguments)], check=True, capture_output=True, text=True)
    return float(out.stdout)


def python_grab(frames):
    with kelvo.open() as cam:
        cam.set(Width=4096, Height=4096, PixelFormat="Mono8", TestImageSelector="Testimage2",
                ExposureTimeAbs=100.0, AcquisitionFrameRateEnable=False)
        with cam.stream(buffers=8) as stream:
            for _ in range(8):
                stream.next()
            start = time.perf_counter()
            for _ in range(frames):
                frame = stream.next()
                if not frame.ok:
                    raise SystemExit("a frame failed")
            return frames / (time.perf_counter() - start)


def python_feature(reads):
    with kelvo.open() as cam:
        cam["Width"]
        start = time.perf_counter()
        for _ in range(reads):
            cam["Width"]
        return (time.perf_counter() - start) * 1e9 / reads


def python_load(path, loads):
    times = []
    for _ in range(loads):
        start = time.perf_counter()
        kelvo.Image.load(path).array
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def main():
    kelvo.emulation(cameras=2)
    with tempfile.TemporaryDirectory() as folder:
        # A photograph-like picture: smooth gradients with noise, as a camera's would compress.
        y, x = np.mgrid[0:1080, 0:1920]
        noise = np.random.default_rng(1).integers(0, 24, (1080, 1920, 3))
        rgb = np.stack([(x * 255 // 1919), (y * 255 // 1079), ((x + y) * 255 // 2998)], axis=2) + noise
        png = pathlib.Path(folder) / "picture.png"
        kelvo.Image(np.clip(rgb, 0, 255).astype(np.uint8)).save(png)

        results = {"grab": ([], []), "feature": ([], []), "load": ([], [])}
        for _ in range(ROUNDS):
            results["grab"][0].append(baseline("grab", GRAB_FRAMES))
            results["grab"][1].append(python_grab(GRAB_FRAMES))
            results["feature"][0].append(baseline("feature", FEATURE_READS))
            results["feature"][1].append(python_feature(FEATURE_READS))
            results["load"][0].append(baseline("load", png, LOADS))
            results["load"][1].append(python_load(png, LOADS))

    cpp, py = (statistics.median(v) for v in results["grab"])
    print(f"grab 4096x4096 Mono8, 8 buffers: C++ {cpp:.1f} fps, Python {py:.1f} fps, "
          f"ratio {py / cpp:.3f} (target >= 0.9)")
    cpp, py = (statistics.median(v) for v in results["feature"])
    print(f"feature read (Width): C++ {cpp:.1f} ns, Python {py:.1f} ns (target <= 1000 ns)")
    cpp, py = (statistics.median(v) for v in results["load"])
    print(f"load 1920x1080 RGB PNG: C++ {cpp:.3f} ms, Python {py:.3f} ms, ratio {py / cpp:.3f} (target <= 1.1)")
    print(f"medians of {ROUNDS} alternating rounds")


if __name__ == "__main__":
    main()
