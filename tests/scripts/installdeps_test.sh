#!/usr/bin/env bash
# installdeps_test.sh <install-deps> <work folder> <case>
# Runs install-deps against a stand-in apt-get, dpkg-query and sudo (first on PATH, so that the
# real package manager is never reached) and checks how it meets the package manager's lock:
#   LockReleased     update finds the lock held twice, then free: install-deps waits and installs
#   LockKeptTooLong  the lock stays held: install-deps gives up after its wait, saying so
#   OtherFailure     update fails for another reason: install-deps fails at once, no waiting
#   NothingMissing   every package is present: apt-get is not run at all
set -euo pipefail
script=$1
work=$2
case=$3

rm -rf "$work"
mkdir -p "$work/bin"
log=$work/apt.log
: >"$log"

cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
if [ "$case" = NothingMissing ]; then
  printf '#!/usr/bin/env bash\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
else
  printf '#!/usr/bin/env bash\nexit 1\n' >"$work/bin/dpkg-query"
fi
# apt-get: records each call; "update" fails with the lock message as often as LOCKED_UPDATES says
# (-1: always), or with another message when OTHER_FAILURE is set.
cat >"$work/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$log"
if [[ " \$* " == *" update "* ]]; then
  if [ -n "\${OTHER_FAILURE:-}" ]; then
    echo "E: Failed to fetch http://deb.example/dists/bookworm/InRelease  Could not resolve 'deb.example'" >&2
    exit 100
  fi
  failed=\$(grep -cE "(^| )update\$" "$log" || true)
  if [ "\$LOCKED_UPDATES" -lt 0 ] || [ "\$failed" -le "\$LOCKED_UPDATES" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    exit 100
  fi
fi
exit 0
STUB
chmod +x "$work/bin/"*

fail() {
  echo "FAILED: $*" >&2
  echo "--- apt-get calls:" >&2
  cat "$log" >&2
  exit 1
}

run() {
  status=0
  output=$(env PATH="$work/bin:$PATH" "$@" "$script" 2>&1) || status=$?
  printf '%s\n' "$output"
}

updates() { grep -cE "(^| )update$" "$log" || true; }
installs() { grep -cE "(^| )install " "$log" || true; }

case "$case" in
  LockReleased)
    run env LOCKED_UPDATES=2 VOVEDO_APT_LOCK_WAIT=60
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    [ "$(updates)" -eq 3 ] || fail "expected three update attempts"
    [ "$(installs)" -eq 1 ] || fail "expected one install"
    grep -q "DPkg::Lock::Timeout=60 .*install" "$log" || fail "the install does not wait for the dpkg lock"
    grep -q "waiting for the package manager" <<<"$output" || fail "the wait is not reported"
    ;;
  LockKeptTooLong)
    run env LOCKED_UPDATES=-1 VOVEDO_APT_LOCK_WAIT=3
    [ "$status" -ne 0 ] || fail "install-deps succeeded although the lock was never free"
    [ "$(installs)" -eq 0 ] || fail "installed without updating"
    grep -q "install-deps: the package manager stayed locked for 3 s" <<<"$output" || fail "the give-up is not reported"
    ;;
  OtherFailure)
    run env LOCKED_UPDATES=0 OTHER_FAILURE=1 VOVEDO_APT_LOCK_WAIT=60
    [ "$status" -ne 0 ] || fail "install-deps succeeded although update failed"
    [ "$(updates)" -eq 1 ] || fail "a failure other than the lock was retried"
    grep -q "Could not resolve" <<<"$output" || fail "apt-get's own message is not shown"
    ;;
  NothingMissing)
    run env LOCKED_UPDATES=0
    [ "$status" -eq 0 ] || fail "install-deps failed ($status)"
    [ ! -s "$log" ] || fail "apt-get ran although nothing was missing"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
rm -rf "$work"
