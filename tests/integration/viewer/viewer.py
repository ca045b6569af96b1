"""kelvo view as a user starts it, for the browser and HTTP suites.

Viewer starts the built binary on a free loopback port with its own camera count and no other
KELVO_ variable, reads the URL it prints, and stops it with SIGTERM, expecting a clean exit (which
under the sanitizers also means no report). wait_for polls a condition within a bound instead of
sleeping a fixed time.
"""

import http.client
import json
import os
import re
import select
import signal
import subprocess
import threading
import time
import urllib.parse

# Bounds for conditions that hold within a second on an idle machine; the sanitizer builds and a
# loaded CI machine are many times slower, and a bound is only reached when something is wrong.
TIMEOUT = 60.0
TOKEN_HEADER = 'X-Kelvo-Token'


def wait_for(condition, what, timeout=TIMEOUT, interval=0.05):
    """Returns condition()'s first true value; fails naming `what` when the bound passes."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a page still loading, a request refused while starting
            last_error = error
        if time.monotonic() > deadline:
            detail = f' (last error: {last_error!r})' if last_error else ''
            raise AssertionError(f'timed out after {timeout:.0f} s waiting for {what}{detail}')
        time.sleep(interval)


class Viewer:
    def __init__(self, kelvo, devices=(), cameras=1, extra=()):
        environment = {k: v for k, v in os.environ.items() if not k.startswith('KELVO_')}
        environment['KELVO_VOVEDO'] = str(cameras)
        self.process = subprocess.Popen(
            [kelvo, 'view', *devices, '--port', '0', *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        self._stderr = []
        self._stderr_thread = threading.Thread(target=self._drain_stderr, daemon=True)
        self._stderr_thread.start()
        line = self._read_line(TIMEOUT)
        match = re.search(r'open (http://(\S+?):(\d+)/\?token=([0-9a-f]+))', line)
        if not match:
            self.stop(check=False)
            raise AssertionError(f'kelvo view printed no URL: {line!r}; stderr: {self.stderr()}')
        self.url, self.host, self.port, self.token = match.group(1), match.group(2), int(match.group(3)), match.group(4)

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        data = b''
        while not data.endswith(b'\n'):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                break
            chunk = os.read(self.process.stdout.fileno(), 1)
            if not chunk:
                break
            data += chunk
        return data.decode(errors='replace')

    def _drain_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line.decode(errors='replace'))

    def stderr(self):
        return ''.join(self._stderr)

    def stop(self, check=True):
        """Ends the viewer as Ctrl-C would; with check, fails unless it exits 0."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
            raise AssertionError('kelvo view did not end within its bound after SIGTERM')
        self._stderr_thread.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()
        if check and code != 0:
            raise AssertionError(f'kelvo view exited with {code}; stderr:\n{self.stderr()[-4000:]}')
        return code

    def request(self, method, path, body=None, token=True, headers=None):
        """One request on a fresh connection; returns (status, headers, body bytes)."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)
        all_headers = {}
        if token:
            all_headers[TOKEN_HEADER] = self.token
        if body is not None:
            all_headers['Content-Type'] = 'application/json'
            body = body if isinstance(body, (bytes, str)) else json.dumps(body)
        all_headers.update(headers or {})
        try:
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def api(self, method, path, body=None):
        """A request that must succeed; returns its JSON."""
        status, _, data = self.request(method, path, body)
        if status != 200:
            raise AssertionError(f'{method} {path}: {status} {data[:300]!r}')
        return json.loads(data)

    def state(self, camera=0):
        return self.api('GET', f'/api/cameras/{camera}/state')

    def feature(self, name, camera=0):
        rows = self.state(camera)['features']
        return next(row for row in rows if row['name'] == name)

    def path(self, path):
        return urllib.parse.urljoin(self.url, path)
