#!/bin/sh
# isolated_network.sh <program> [args...]
# Runs the program in network and mount namespaces of its own: the loopback
# interface up with multicast, a private system bus and an avahi-daemon that
# uses only the loopback interface and no wide-area DNS-SD.  So discovery on
# port 4840 and mDNS stay inside the namespace, whatever runs on the machine.
# Needs root; exits 77 (skipped) without it.  Leaves nothing behind.
set -u
if [ -z "${PONTYX_ISOLATED:-}" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare -n -m true 2>/dev/null; then
    echo "skipped: network namespaces need root"
    exit 77
  fi
  PONTYX_ISOLATED=1 exec unshare -n -m --propagation private sh "$0" "$@"
fi

for tool in ip dbus-daemon avahi-daemon avahi-publish; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool not installed"; exit 77; }
done

dir=$(mktemp -d)
dbus_pid=
cleanup() {
  avahi-daemon -k 2>/dev/null
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

ip link set lo up
ip link set lo multicast on
# The daemon's pid file and socket live here: a private tmpfs in this namespace.
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon

cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat > "$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

dbus_pid=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid) || { echo "dbus-daemon failed"; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus"
avahi-daemon -f "$dir/avahi.conf" --no-chroot --no-drop-root --no-rlimits -D || { echo "avahi-daemon failed"; exit 1; }
i=0
until avahi-daemon -c 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 200 ] && { echo "avahi-daemon did not come up"; exit 1; }
  sleep 0.05
done

"$@"
