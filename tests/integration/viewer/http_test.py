"""kelvo view against hostile and careless HTTP clients.

One viewer serves every case. Each request in the table tries to change the camera (GainRaw to 500,
or the acquisition) or to read what it should not, and must get the status it names with a JSON
error; afterwards the camera is as it was and the viewer still serves. Then a browser that stops
reading its stream must not hold up the grab or the other browsers.

    http_test.py --kelvo build/release/bin/kelvo [unittest arguments]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer import TIMEOUT, TOKEN_HEADER, Viewer, wait_for  # noqa: E402

KELVO = None
GAIN = '/api/cameras/0/features/GainRaw'


def raw_request(viewer, data):
    """Sends bytes as they are; returns the status and the body of the answer (0 if none)."""
    with socket.create_connection((viewer.host, viewer.port), timeout=TIMEOUT) as connection:
        try:
            connection.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the viewer may answer and close before it has read everything
        answer = b''
        # Up to the end of the body: a refused request may leave the connection open for another.
        while True:
            head, found, body = answer.partition(b'\r\n\r\n')
            if found:
                lengths = [line.split(b':', 1)[1] for line in head.split(b'\r\n')
                           if line.lower().startswith(b'content-length:')]
                if lengths and len(body) >= int(lengths[0]):
                    break
            try:
                chunk = connection.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            answer += chunk
    if not answer.startswith(b'HTTP/1.'):
        return 0, b''
    head, _, body = answer.partition(b'\r\n\r\n')
    return int(head.split(b' ', 2)[1]), body


def request_bytes(viewer, method, path, body=b'', token=True, host=None, headers=()):
    host = host if host is not None else f'127.0.0.1:{viewer.port}'
    lines = [f'{method} {path} HTTP/1.1']
    if host != '':
        lines.append(f'Host: {host}')
    if token:
        lines.append(f'{TOKEN_HEADER}: {token if isinstance(token, str) else viewer.token}')
    lines += list(headers)
    lines += [f'Content-Length: {len(body)}', 'Connection: close']
    return ('\r\n'.join(lines) + '\r\n\r\n').encode() + body


GAIN_500 = b'{"value": 500}'

# (name, how the request is built, the status it must get)
CASES = [
    ('NoToken', lambda v: request_bytes(v, 'POST', GAIN, GAIN_500, token=False), 403),
    ('WrongToken', lambda v: request_bytes(v, 'POST', GAIN, GAIN_500, token='0' * 32), 403),
    ('TokenOnlyInTheQuery', lambda v: request_bytes(v, 'POST', GAIN + '?token=' + v.token, GAIN_500, token=False), 403),
    ('ReadWithoutToken', lambda v: request_bytes(v, 'GET', '/api/cameras/0/state', token=False), 403),
    ('StreamWithoutToken', lambda v: request_bytes(v, 'GET', '/api/stream', token=False), 403),
    ('ForeignHost', lambda v: request_bytes(v, 'POST', GAIN, GAIN_500, host=f'attacker.example:{v.port}'), 403),
    ('RebindingLookalikeHost', lambda v: request_bytes(v, 'GET', '/', host=f'127.0.0.1.attacker.example:{v.port}'), 403),
    ('LocalhostLookalikeHost', lambda v: request_bytes(v, 'GET', '/', host='localhost.attacker.example'), 403),
    ('HostWithBadPort', lambda v: request_bytes(v, 'GET', '/', host='localhost:80x'), 403),
    ('NoHost', lambda v: request_bytes(v, 'POST', GAIN, GAIN_500, host=''), 400),
    ('TwoHosts', lambda v: request_bytes(v, 'POST', GAIN, GAIN_500, headers=['Host: attacker.example']), 400),
    ('PathTraversal', lambda v: request_bytes(v, 'GET', '/../../../../etc/passwd'), 404),
    ('EncodedPathTraversal', lambda v: request_bytes(v, 'GET', '/%2e%2e/%2e%2e/%2e%2e/etc/passwd'), 404),
    ('TraversalInFeatureName', lambda v: request_bytes(v, 'POST', '/api/cameras/0/features/..%2fGainRaw', GAIN_500), 404),
    ('OversizedHeader', lambda v: request_bytes(v, 'GET', '/', headers=['X-Filler: ' + 'a' * 65536]), 400),
    ('OversizedBody', lambda v: request_bytes(v, 'POST', GAIN, b'{"value": "' + b'5' * (1 << 20) + b'"}'), 413),
    ('MalformedJson', lambda v: request_bytes(v, 'POST', GAIN, b'{"value": 500'), 400),
    ('JsonNotAnObject', lambda v: request_bytes(v, 'POST', GAIN, b'[500]'), 400),
    ('ValueOfWrongKind', lambda v: request_bytes(v, 'POST', GAIN, b'{"value": {"n": 500}}'), 400),
    ('DeeplyNestedJson', lambda v: request_bytes(v, 'POST', GAIN, b'[' * 8000 + b']' * 8000), 400),
    ('UnknownFeature', lambda v: request_bytes(v, 'POST', '/api/cameras/0/features/NoSuchFeature', GAIN_500), 404),
    ('UnknownCamera', lambda v: request_bytes(v, 'POST', '/api/cameras/7/features/GainRaw', GAIN_500), 404),
    ('HugeCameraIndex', lambda v: request_bytes(v, 'GET', '/api/cameras/99999999999999999999/state'), 404),
    ('ValueOutOfRange', lambda v: request_bytes(v, 'POST', GAIN, b'{"value": 5000}'), 422),
    ('NotAnInteger', lambda v: request_bytes(v, 'POST', GAIN, b'{"value": "five hundred"}'), 422),
    ('ReadOnlyFeature', lambda v: request_bytes(v, 'POST', '/api/cameras/0/features/PayloadSize', b'{"value": 1}'), 409),
    ('AcquisitionWithoutRun', lambda v: request_bytes(v, 'POST', '/api/cameras/0/acquisition', b'{"run": "no"}'), 400),
    ('UnknownMethod', lambda v: request_bytes(v, 'PUT', GAIN, GAIN_500), 404),
    ('CorsPreflight', lambda v: request_bytes(v, 'OPTIONS', GAIN, token=False,
                                              headers=['Origin: http://attacker.example',
                                                       'Access-Control-Request-Method: POST',
                                                       f'Access-Control-Request-Headers: {TOKEN_HEADER}']), 403),
]


class HostileRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.viewer = Viewer(KELVO)

    @classmethod
    def tearDownClass(cls):
        cls.viewer.stop()

    def test_hostile_requests_are_refused_and_change_nothing(self):
        for name, build, expected in CASES:
            with self.subTest(name):
                status, body = raw_request(self.viewer, build(self.viewer))
                self.assertEqual(status, expected, body[:300])
                self.assertIn('error', json.loads(body), body[:300])
                self.assertEqual(self.viewer.feature('GainRaw')['value'], 192)
        self.assertEqual(self.viewer.state()['state'], 'grabbing')
        # The same write, sent properly, is taken: the refusals were about the requests alone.
        status, body = raw_request(self.viewer, request_bytes(self.viewer, 'POST', GAIN, GAIN_500))
        self.assertEqual(status, 200, body)
        self.assertEqual(self.viewer.feature('GainRaw')['value'], 500)
        self.viewer.api('POST', GAIN, {'value': 192})

    def test_answers_carry_no_cross_origin_grant(self):
        status, headers, _ = self.viewer.request('GET', '/api/cameras', headers={'Origin': 'http://attacker.example'})
        self.assertEqual(status, 200)
        self.assertNotIn('Access-Control-Allow-Origin', headers)
        status, headers, _ = self.viewer.request('GET', '/', token=False)
        self.assertEqual(status, 200)
        self.assertIn("frame-ancestors 'none'", headers['Content-Security-Policy'])
        self.assertEqual(headers['Referrer-Policy'], 'no-referrer')

    def test_a_browser_that_stops_reading_holds_up_nothing(self):
        viewer = self.viewer
        viewer.api('POST', '/api/cameras/0/features/AcquisitionFrameRateAbs', {'value': 30})
        self.addCleanup(viewer.api, 'POST', '/api/cameras/0/features/AcquisitionFrameRateAbs', {'value': 10})
        # A stream that is asked for and never read: the kernel's buffers fill within a few frames.
        stalled = socket.create_connection((viewer.host, viewer.port), timeout=TIMEOUT)
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.sendall(request_bytes(viewer, 'GET', '/api/stream').replace(b'Connection: close\r\n', b''))
        first = viewer.state()['delivered']
        # The grab goes on at the camera's rate: 60 frames take two seconds, not for ever.
        wait_for(lambda: viewer.state()['delivered'] >= first + 60, 'the grab to go on', timeout=TIMEOUT)
        self.assertEqual(viewer.state()['failed'], 0)
        # Another browser gets the newest frame, not a backlog.
        with socket.create_connection((viewer.host, viewer.port), timeout=TIMEOUT) as reader:
            reader.sendall(request_bytes(viewer, 'GET', '/api/stream'))
            data = b''
            while b'X-Frame: ' not in data or b'\r\n' not in data.split(b'X-Frame: ', 1)[1]:
                data += reader.recv(65536)
            meta = json.loads(data.split(b'X-Frame: ', 1)[1].split(b'\r\n', 1)[0])
        self.assertGreaterEqual(meta['id'], viewer.state()['delivered'] - 5)


class CommandLineTest(unittest.TestCase):
    def run_view(self, *args):
        environment = {k: v for k, v in os.environ.items() if not k.startswith('KELVO_')}
        environment['KELVO_VOVEDO'] = '2'
        return subprocess.run([KELVO, 'view', *args], env=environment, capture_output=True, text=True,
                              timeout=TIMEOUT, stdin=subprocess.DEVNULL)

    def test_what_cannot_be_served_ends_it_with_one_line(self):
        viewer = Viewer(KELVO)
        self.addCleanup(viewer.stop)
        cases = [
            (['--port', '70000'], 2, '--port'),
            (['--port', 'eighty'], 2, '--port'),
            (['nosuch'], 1, "kelvo view: No device 'nosuch'"),
            (['0', '0815-0000'], 1, 'kelvo view: device 0815-0000 is given more than once'),
            (['--port', str(viewer.port)], 1,
             f'kelvo view: cannot listen on 127.0.0.1 port {viewer.port}: Address already in use'),
        ]
        for args, code, words in cases:
            with self.subTest(' '.join(args)):
                result = self.run_view(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stdout, '')


def main():
    global KELVO
    parser = argparse.ArgumentParser()
    parser.add_argument('--kelvo', required=True)
    args, rest = parser.parse_known_args()
    KELVO = args.kelvo
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
