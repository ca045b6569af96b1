"""trigger: a software-trigger loop. The camera waits for a trigger before each frame; the program
sends one, takes the frame and does it again, five times.

    PYTHONPATH=build/release/python python3 examples/python/trigger.py
"""

import time

import kelvo


def main():
    kelvo.emulation(cameras=1)
    with kelvo.open() as camera:
        camera.set(TriggerMode="On", TriggerSource="Software", ExposureTimeAbs=1000.0)
        with camera.stream(buffers=2, timeout=5.0) as stream:
            for _ in range(5):
                sent = time.monotonic_ns()
                # trigger() waits until the camera waits for the trigger (it only counts then).
                camera.trigger(timeout=5.0)
                frame = stream.next()
                frame.raise_for_status()
                print(f"frame {frame.id}: {(frame.timestamp - sent) / 1e6:.2f} ms after the trigger was asked for")
                frame.release()  # hands the buffer back now rather than when frame is reassigned


if __name__ == "__main__":
    main()
