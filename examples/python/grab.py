"""grab: the smallest grab loop with kelvo. Opens the first emulated camera, grabs ten frames from
a running stream of eight buffers and prints what each one holds.

    PYTHONPATH=build/release/python python3 examples/python/grab.py
"""

import sys

import kelvo


def main():
    kelvo.emulation(cameras=1)
    failed = 0
    with kelvo.open() as camera:
        print(f"{camera.serial_number}, {camera['PixelFormat']}, {camera['Width']}x{camera['Height']}")
        with camera.stream(buffers=8, timeout=5.0) as stream:
            for frame in stream:
                if frame.ok:
                    # frame is a view of the grabber's buffer: valid while this loop holds it.
                    print(f"frame {frame.id}: {frame.width}x{frame.height}, first pixel {frame[0, 0]}, "
                          f"mean {frame.array.mean():.1f}")
                else:
                    print(f"frame {frame.id} failed: {frame.error_description}")
                    failed += 1
                if frame.id == 9:
                    break
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
