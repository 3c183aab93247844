#!/bin/sh
# make demo: the gateway with the built-in simulation server and a BACnet/IP
# device on UDP 47808 of 127.0.0.1, in the foreground.  $1: build dir.
# DEMO_ALL_INTERFACES=1 offers the device on every interface instead (for a
# workstation on the network).
set -e
BUILD=${1:-build}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "$BUILD" && pwd)/bin/pontyx
if [ ! -x "$BIN" ]; then
  echo "pontyx is not built ($BIN missing)" >&2
  exit 1
fi

DEMO_HOME=$(cd "$BUILD" && pwd)/demo-home
mkdir -p "$DEMO_HOME/config" "$DEMO_HOME/run"
chmod 700 "$DEMO_HOME/run"
cp "$SRC/demo/OPC_Tags.csv" "$DEMO_HOME/"
# The default files a program directory gets from make install.
cp "$SRC/host/defaults/binary_values.txt" "$SRC/host/defaults/Pontyx.config" "$DEMO_HOME/"

export PONTYX_HOME="$DEMO_HOME"
export XDG_CONFIG_HOME="$DEMO_HOME/config"
export XDG_RUNTIME_DIR="$DEMO_HOME/run"
unset NOTIFY_SOCKET
cd "$DEMO_HOME"

if [ "${DEMO_ALL_INTERFACES:-0}" = 1 ]; then
  PORT="TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;DESCRIPTION=Demo;"
  WHERE="UDP 47808 on all interfaces"
else
  PORT="TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;IPADDRESS=127.0.0.1;DESCRIPTION=Demo;"
  WHERE="UDP 47808 on 127.0.0.1 only"
fi
"$BIN" -RegServer
"$BIN" --document "$DEMO_HOME/OPC_Tags.csv" \
       --device-instance 4711 --device-name "Pontyx Demo" \
       --port "$PORT" --refresh-rate 1000

cat <<INFO

Demo gateway
  program directory  $DEMO_HOME
  OPC server         Halvorn.Simulation.1 (built in): boilers, a pump, texts ON/OFF
  BACnet device      instance 4711 "Pontyx Demo", BACnet/IP on $WHERE
  objects            analog input/output/value, binary input/output/value (OPC_Tags.csv)

Read it from another terminal:
  NODE_PATH=$SRC/tests/interop/node_modules node $SRC/demo/read-device.js 127.0.0.1:47808 4711
To offer the device to a BACnet workstation on the network, run the demo as
  DEMO_ALL_INTERFACES=1 make demo
Stop with Ctrl-C: the objects file is saved and the next run brings the objects back.

INFO
exec "$BIN"
