#!/usr/bin/python3
"""kelvo view's cost: one 1024 x 1040 camera at 30 fps, watched by headless Chromium.

Guards against the viewer getting expensive (an encoding that runs for frames nobody sees, a copy
too many) or slow (frames queueing between the camera and the browser). Prints the viewer's CPU
time per second while it grabs with no browser (the baseline: the emulated camera and the copy
out of its buffers) and while a browser watches, their ratio, and the latency from the moment the
host delivered a frame to the moment the page received it (the host API carries no camera
timestamp), median and 99th percentile.

    bench/viewer_bench.py [<build folder>] [--seconds N]     (default build/release, 10 s)
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'integration', 'viewer'))
from browser_test import start_chromium  # noqa: E402
from viewer import Viewer, wait_for  # noqa: E402


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as file:
        fields = file.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def measure(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


def streamed(viewer, driver, pid, seconds, idle, what):
    """Measures the viewer while the page watches; prints its CPU and the frames' delay."""
    time.sleep(1.0)  # the frames of what came before have passed
    driver.execute_script('window.kelvoView.latencies[0].length = 0; window.kelvoView.shown[0] = 0;')
    first = viewer.state()['delivered']
    cpu = measure(pid, seconds)
    grabbed = viewer.state()['delivered'] - first
    shown, latencies = driver.execute_script('return [window.kelvoView.shown[0], window.kelvoView.latencies[0]]')
    latencies.sort()
    print(f'{what}: viewer CPU while streaming {cpu:.3f} s/s = {cpu / idle:.1f} x baseline (limit 0.5 s/s); '
          f'{grabbed} delivered, {len(latencies)} received, {shown} shown in {seconds:.0f} s; '
          f'delivered -> received median {statistics.median(latencies):.1f} ms, '
          f'p99 {latencies[max(0, int(len(latencies) * 0.99) - 1)]:.1f} ms, max {latencies[-1]:.1f} ms')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?', default=os.path.join(here, '..', 'build', 'release'))
    parser.add_argument('--seconds', type=float, default=10.0)
    args = parser.parse_args()
    viewer = Viewer(os.path.join(args.build, 'bin', 'kelvo'))
    driver = None
    try:
        viewer.api('POST', '/api/cameras/0/features/AcquisitionFrameRateAbs', {'value': 30})
        wait_for(lambda: viewer.state()['fps'] > 29, '30 fps')
        pid = viewer.process.pid
        idle = measure(pid, args.seconds)
        delivered = viewer.state()['delivered']

        folder = tempfile.mkdtemp(prefix='kelvo-view-bench-')
        driver = start_chromium(os.path.join(folder, 'profile'), folder)
        driver.get(viewer.url)
        wait_for(lambda: driver.execute_script('return window.kelvoView && window.kelvoView.shown[0] > 30'),
                 'the page to show frames')
        driver.execute_script('window.kelvoView.latencies[0].length = 0; window.kelvoView.shown[0] = 0;')
        print(f'load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} on {os.cpu_count()} cores')
        print(f'camera: {viewer.state()["fps"]:.1f} fps, {delivered} delivered before the browser came')
        print(f'viewer CPU without a browser: {idle:.3f} s/s (baseline)')
        streamed(viewer, driver, pid, args.seconds, idle, 'moving test image')
        # The worst case for JPEG: noise, from an image file.
        noise = os.path.join(folder, 'noise.pgm')
        with open(noise, 'wb') as file:
            file.write(b'P5 1024 1040 255\n' + os.urandom(1024 * 1040))
        viewer.api('POST', '/api/cameras/0/acquisition', {'run': False})
        for name, value in [('ImageFilename', noise), ('ImageFileMode', 'On'), ('TestImageSelector', 'Off')]:
            viewer.api('POST', f'/api/cameras/0/features/{name}', {'value': value})
        viewer.api('POST', '/api/cameras/0/acquisition', {'run': True})
        streamed(viewer, driver, pid, args.seconds, idle, 'noise image file')
    finally:
        if driver:
            driver.quit()
        viewer.stop()


if __name__ == '__main__':
    main()
