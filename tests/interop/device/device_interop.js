'use strict';
// The gateway's local device as a workstation sees it: first start from an
// empty program directory, a value written by the peer coming back as a
// write-back, the objects file across a restart, the device moved by the
// port settings, and the log object with logging on.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { Peer } = require('../bacnet/lib/peer');

const results = [];
async function step(name, fn) {
  try {
    await fn();
    results.push(`ok   ${name}`);
  } catch (e) {
    results.push(`FAIL ${name}: ${e.stack || e}`);
  }
}

// One device host process; command() sends a line and resolves with its answer.
function startHost(home, args = []) {
  const bin = path.join(process.env.PONTYX_BIN_DIR || '', 'pontyx_device_host');
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, PONTYX_HOME: home } });
  const pending = [];
  const rl = readline.createInterface({ input: proc.stdout });
  let ready;
  const readyLine = new Promise((r) => { ready = r; });
  rl.on('line', (line) => {
    if (line === 'READY') return ready();
    const waiter = pending.shift();
    if (waiter) waiter(line);
  });
  return readyLine.then(() => ({
    command(text, ms = 10000) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer to ${text}`)), ms);
        pending.push((line) => { clearTimeout(timer); resolve(line); });
        proc.stdin.write(text + '\n');
      });
    },
    stop() {
      return new Promise((resolve) => {
        proc.once('exit', resolve);
        proc.stdin.end('quit\n');
        setTimeout(() => proc.kill('SIGKILL'), 5000).unref();
      });
    },
  }));
}

function freeUdpPort() {
  const dgram = require('dgram');
  return new Promise((resolve) => {
    const s = dgram.createSocket('udp4');
    s.bind(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

const valueOf = (answer) => answer.values[0].value;

async function readDevice(peer) {
  return {
    name: valueOf(await peer.readProperty(8, 0, 77)),
    apduTimeout: valueOf(await peer.readProperty(8, 0, 11)),
    segmentTimeout: valueOf(await peer.readProperty(8, 0, 10)),
    retries: valueOf(await peer.readProperty(8, 0, 73)),
  };
}

(async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pontyx-device-interop-'));
  let host = await startHost(home);

  await step('first start without files or settings: instance 0 with the default settings', async () => {
    const started = await host.command('start 0');
    if (!started.startsWith('STARTED 0 ')) {
      // The default port is UDP 47808 on every interface; another program may hold it here.
      results.push('skip first start on UDP 47808: ' + started);
      return;
    }
    const peer = new Peer(47808);
    await peer.ready();
    try {
      assert.deepStrictEqual(await readDevice(peer),
        { name: 'Halvorn OPC Client', apduTimeout: 2000, segmentTimeout: 2000, retries: 3 });
      assert.strictEqual(valueOf(await peer.readProperty(10, 1, 77)), 'Internal Objects');
      assert.strictEqual(valueOf(await peer.readProperty(10, 1, 79)), 10);
    } finally {
      peer.close();
      await host.command('stop');
    }
  });

  const port = await freeUdpPort();
  let peer;
  await step('the port settings move the device to another UDP port', async () => {
    assert.strictEqual(await host.command(`port TYPE=BACNETIP;NETWORK=1;UDPPORT=${port};IPADDRESS=127.0.0.1;`), 'PORT 1');
    assert.match(await host.command('start 0'), /^STARTED 0 0$/);
    peer = new Peer(port);
    await peer.ready();
    assert.strictEqual(valueOf(await peer.readProperty(8, 0, 77)), 'Halvorn OPC Client');
    assert.strictEqual(valueOf(await peer.readProperty(8, 0, 75)).instance, 0);
  });

  await step('a value written by the peer is handed to the write-back queue', async () => {
    assert.strictEqual(await host.command('insert 0;2;7;Boiler.Temp;'), 'INSERTED 0');
    await peer.writeProperty(2, 7, 85, [{ type: 4, value: 61.5 }], { priority: 8 });
    assert.strictEqual(valueOf(await peer.readProperty(2, 7, 85)), 61.5);
    const deadline = Date.now() + 2000;
    let line = '';
    while (Date.now() < deadline && !line.includes('2:7=61.5/0')) line = await host.command('writebacks');
    assert.ok(line.includes('2:7=61.5/0'), line);
  });

  await step('saved objects come back with their values after a restart', async () => {
    assert.strictEqual(await host.command('save'), 'SAVED 0');
    assert.ok(fs.statSync(path.join(home, 'bacnet_objects.dat')).size > 0);
    await host.command('stop');
    assert.match(await host.command('start 1'), /^STARTED 0 0$/);
    assert.strictEqual(valueOf(await peer.readProperty(2, 7, 85)), 61.5);
    assert.strictEqual(valueOf(await peer.readProperty(2, 7, 77)), 'Boiler.Temp');
    assert.deepStrictEqual(await readDevice(peer),
      { name: 'Halvorn OPC Client', apduTimeout: 2000, segmentTimeout: 2000, retries: 3 });
    assert.strictEqual(valueOf(await peer.readProperty(10, 1, 77)), 'Internal Objects');
  });
  peer && peer.close();
  await host.stop();

  await step('with logging on the device has the log file object (10, 2)', async () => {
    host = await startHost(home, ['--logging']);
    try {
      assert.match(await host.command('start 0'), /^STARTED 0 0$/);
      peer = new Peer(port);
      await peer.ready();
      assert.strictEqual(valueOf(await peer.readProperty(10, 2, 79)), 10);
      assert.ok(fs.existsSync(path.join(home, 'baclog.txt')), 'no stack log file');
      peer.close();
    } finally {
      await host.stop();
    }
  });

  fs.rmSync(home, { recursive: true, force: true });
  for (const r of results) console.log(r);
  process.exit(results.some((r) => r.startsWith('FAIL')) ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
