#!/bin/sh
# netns.sh <command> [<argument>...]: runs the command in a network namespace of its own that has
# nothing but lo, brought up. A GigE Vision client broadcasts on every interface it finds, so the
# suites never run outside one; where no namespace can be made they are skipped (exit 77).
if [ -z "${VOVEDO_NETNS:-}" ]; then
  for how in "--net" "--user --map-root-user --net"; do
    # shellcheck disable=SC2086
    if unshare $how true 2>/dev/null; then
      VOVEDO_NETNS=1 exec unshare $how "$0" "$@"
    fi
  done
  echo "SKIP: no network namespace can be created here (needs root or user namespaces);" \
       "the GigE Vision tests run only inside one, on loopback" >&2
  exit 77
fi
ip link set lo up || exit 1
interfaces=$(ip -o link show | wc -l)
if [ "$interfaces" -ne 1 ]; then
  echo "netns.sh: the namespace has $interfaces interfaces, expected lo alone" >&2
  exit 1
fi
# An address outside 127/8, on lo too: the suites check that senders from it get no answer.
ip addr add 10.255.0.1/32 dev lo || exit 1
# A subnet of this host with network and broadcast addresses, for a camera served outside 127/8.
ip addr add 10.254.0.1/24 dev lo || exit 1
# VOVEDO_NETNS_ATTEMPTS=N: a failing command (not a skip) runs again, up to N times in all.
attempts=${VOVEDO_NETNS_ATTEMPTS:-1}
while :; do
  "$@"
  status=$?
  attempts=$((attempts - 1))
  if [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || [ "$attempts" -le 0 ]; then
    exit "$status"
  fi
  echo "netns.sh: exit status $status; running it once more" >&2
done
