#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need.
# Runs apt-get through sudo when not root; does nothing when all are there.
set -e
PACKAGES="build-essential cmake pkg-config clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev libbenchmark-dev liblog4cxx-dev libasio-dev \
  libssl-dev libsystemd-dev libavahi-client-dev \
  qt6-base-dev xvfb xauth dbus avahi-daemon avahi-utils socat iproute2"
missing=""
# Node.js may come from elsewhere than Debian (with npm bundled): only the
# commands matter.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
