#!/bin/bash
# arvtool_test.sh <kelvo> <plug-in folder>: `kelvo serve --cameras 2` as a user starts it, with
# Aravis' own tools as the clients: arv-tool lists, reads and writes the features with the values
# `kelvo get` gives through the host API, enumeration finds both cameras, arv-camera-test streams
# from it, ImageFilename is writable only with --image-root and only inside it, and SIGTERM ends
# it cleanly; all 256 cameras are served also where a session allows only 1024 open files unless
# asked. Run through netns.sh; every wait is bounded.
set -u
kelvo=$1
export KELVO_TL_PATH=$2
export KELVO_VOVEDO=2
unset KELVO_VOVEDO_PFS_PATH KELVO_USE_TL
work=$(mktemp -d)
trap 'kill -TERM $server 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

"$kelvo" serve >"$work/serve.out" 2>"$work/serve.err" &
server=$!
for _ in $(seq 100); do
  [ "$(grep -c '^serving ' "$work/serve.out")" -eq 2 ] && break
  sleep 0.1
done
grep -q '^serving 0815-0000 at 127.0.1.1:3956$' "$work/serve.out" || { cat "$work/serve.out" "$work/serve.err"; fail "kelvo serve did not start both cameras"; exit 1; }
grep -q '^serving 0815-0001 at 127.0.1.2:3956$' "$work/serve.out" || fail "second camera not at 127.0.1.2"

arv() { timeout 20 arv-tool-0.8 -a "$@" 2>&1; }

# Enumeration (a broadcast, answered by each camera from its own address; inside the namespace).
arv-tool-0.8 >"$work/devices" 2>&1
grep -q '^Dravik-VovEdo-0815-0000 (127.0.1.1)$' "$work/devices" || fail "enumeration misses 127.0.1.1: $(cat "$work/devices")"
grep -q '^Dravik-VovEdo-0815-0001 (127.0.1.2)$' "$work/devices" || fail "enumeration misses 127.0.1.2"

# The feature list holds the camera's own features and the transport ones.
arv 127.0.1.1 features >"$work/features"
for feature in GainRaw Width PixelFormat TriggerSoftware ForceFailedBufferCount DeviceUserID \
               GevSCPSPacketSize GevSCPD GevSCDA GevSCPHostPort GevHeartbeatTimeout; do
  grep -q "$feature" "$work/features" || fail "arv-tool features does not list $feature"
done

# Values as the host API gives them (a separate process: the same defaults).
features=(Width Height PixelFormat GainRaw ExposureTimeAbs AcquisitionFrameRateAbs TestImageSelector
          AcquisitionMode TriggerMode PayloadSize DeviceVendorName DeviceModelName DeviceVersion)
mapfile -t host < <("$kelvo" get 0815-0000 "${features[@]}")
mapfile -t network < <(arv 127.0.1.1 control "${features[@]}" | sed -e 's/^[^=]* = //' -e 's/ min:.*//')
[ "${#host[@]}" -eq "${#features[@]}" ] || fail "kelvo get gave ${#host[@]} values for ${#features[@]} features"
for i in "${!features[@]}"; do
  [ "${network[$i]:-}" = "${host[$i]:-}" ] || fail "${features[$i]}: arv-tool reads '${network[$i]:-}', the host API '${host[$i]:-}'"
done

# Writes reach the camera; the other camera keeps its own value; refusals are errors.
arv 127.0.1.1 control Width=640 TestImageSelector=Testimage1 >/dev/null
[ "$(arv 127.0.1.1 control Width | sed -e 's/^Width = //' -e 's/ .*//')" = 640 ] || fail "Width=640 did not stay"
[ "$(arv 127.0.1.1 control TestImageSelector)" = "TestImageSelector = Testimage1" ] || fail "TestImageSelector did not stay"
[ "$(arv 127.0.1.2 control Width | sed -e 's/^Width = //' -e 's/ .*//')" = 1024 ] || fail "the second camera's Width changed"
arv 127.0.1.1 control GainRaw=5 | grep -q "error" || fail "GainRaw=5 (below its minimum) was not refused"
arv 127.0.1.1 control PayloadSize=5 | grep -q "error" || fail "a write to the read-only PayloadSize was not refused"

# A new user's first stream: images arrive, at the emulation's 10 frames per second.
arv 127.0.1.1 control Width=1024 TestImageSelector=Testimage2 >/dev/null
timeout -s INT 4 arv-camera-test-0.8 -n 127.0.1.1 --no-packet-socket >"$work/camera-test" 2>&1
grep -Eq '^ *[1-9][0-9]* frames/s' "$work/camera-test" || { cat "$work/camera-test"; fail "arv-camera-test saw no image"; }
grep -q 'n_completed_buffers *= *[1-9]' "$work/camera-test" || fail "arv-camera-test completed no buffer"
grep -q 'n_failures *= *0$' "$work/camera-test" || fail "arv-camera-test reports failed buffers"

# No file of the server can be named over the network, unless --image-root names a folder; then
# only the files inside it can.
mkdir -p "$work/images" "$work/private"
printf 'P2\n1 1\n255\n7\n' >"$work/images/a.pgm"
cp "$work/images/a.pgm" "$work/private/secret.pgm"
arv 127.0.1.1 control ImageFilename="$work/images/a.pgm" | grep -q "error" || fail "ImageFilename was written over the network without --image-root"
"$kelvo" serve 0815-0001 --address 127.0.2.1 --image-root "$work/images" >"$work/rooted.out" 2>&1 &
rooted=$!
for _ in $(seq 100); do
  grep -q '^serving ' "$work/rooted.out" && break
  sleep 0.1
done
arv 127.0.2.1 control ImageFilename="$work/images/a.pgm" | grep -q "error" && fail "--image-root: a file inside it was refused"
[ "$(arv 127.0.2.1 control ImageFilename)" = "ImageFilename = $work/images/a.pgm" ] || fail "--image-root: ImageFilename did not stay"
arv 127.0.2.1 control ImageFilename="$work/images/../private/secret.pgm" | grep -q "access-denied" || fail "--image-root: a file outside it was not refused"
kill -TERM $rooted
wait $rooted || fail "kelvo serve --image-root did not end cleanly"
"$kelvo" serve --image-root "$work/nothing" >"$work/noroot.out" 2>&1 && fail "kelvo serve took an --image-root that does not exist"
grep -q "not a folder" "$work/noroot.out" || fail "no message for an --image-root that does not exist: $(cat "$work/noroot.out")"

# The emulation's 256 cameras, each with its sockets and events, under the soft limit of open files
# many sessions start with: the server raises it as far as the hard limit allows.
if [ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge 8192 ]; then
  (ulimit -Sn 1024 && exec "$kelvo" serve --cameras 256 --address 127.0.3.1) >"$work/many.out" 2>&1 &
  many=$!
  for _ in $(seq 200); do
    [ "$(grep -c '^serving ' "$work/many.out")" -eq 256 ] && break
    sleep 0.1
  done
  [ "$(grep -c '^serving ' "$work/many.out")" -eq 256 ] || fail "kelvo serve --cameras 256 under 1024 open files: $(grep -v '^serving' "$work/many.out" | head -3)"
  [ "$(arv 127.0.4.0 control Width | sed -e 's/^Width = //' -e 's/ .*//')" = 1024 ] || fail "the 256th camera (127.0.4.0) does not answer"
  kill -TERM $many
  wait $many || fail "kelvo serve --cameras 256 did not end cleanly"
else
  echo "arvtool_test: the hard limit of open files ($(ulimit -Hn)) is too low for 256 cameras; not tried"
fi

# SIGTERM: a clean, prompt exit.
kill -TERM $server
for _ in $(seq 100); do
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
if kill -0 $server 2>/dev/null; then
  fail "kelvo serve still runs 10 s after SIGTERM"
  kill -KILL $server
fi
wait $server
status=$?
[ $status -eq 0 ] || fail "kelvo serve exited with $status after SIGTERM: $(cat "$work/serve.err")"

[ $failures -eq 0 ] && echo "arvtool_test: all checks passed"
exit $((failures > 0))
