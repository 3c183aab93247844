'use strict';
// The ports and the device edited through the configuration library's
// dialogs, the device started on the result, and read by a workstation on
// 127.0.0.1.
const assert = require('assert');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { Peer } = require('../bacnet/lib/peer');

// The editor offers UDP ports 47808..47812 only: the first of them free on 127.0.0.1.
async function freeEditorPort() {
  for (let port = 47808; port <= 47812; port++) {
    const free = await new Promise((resolve) => {
      const s = dgram.createSocket('udp4');
      s.once('error', () => resolve(false));
      s.bind(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
  return null;
}

(async () => {
  const port = await freeEditorPort();
  if (port === null) {
    console.log('skip: UDP ports 47808..47812 on 127.0.0.1 are all taken');
    return;
  }
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pontyx-port-editor-'));
  const bin = path.join(process.env.PONTYX_BIN_DIR || '', 'port_editor_host');
  const env = { ...process.env, PONTYX_HOME: home, QT_QPA_PLATFORM: 'offscreen' };
  delete env.NOTIFY_SOCKET;
  const host = spawn(bin, [String(port)], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = readline.createInterface({ input: host.stdout });
  const answers = [];
  const waiters = [];
  lines.on('line', (line) => (waiters.length ? waiters.shift()(line) : answers.push(line)));
  const next = () => new Promise((resolve, reject) => {
    if (answers.length) return resolve(answers.shift());
    const timer = setTimeout(() => reject(new Error('no answer from the host')), 30000);
    waiters.push((line) => { clearTimeout(timer); resolve(line); });
  });
  let failed = false;
  let peer;
  try {
    assert.strictEqual(await next(), 'EDITED 1 1 1');
    assert.strictEqual(await next(), 'STARTED 0 4711');
    peer = new Peer(port);
    await peer.ready();
    const value = async (type, instance, property) => (await peer.readProperty(type, instance, property)).values[0].value;
    assert.strictEqual(await value(8, 4711, 77), 'Edited in the dialog');
    assert.strictEqual((await value(8, 4711, 75)).instance, 4711);
    assert.strictEqual(await value(8, 4711, 11), 4000);
    console.log(`ok   ports and device edited in the dialogs; device 4711 answers on 127.0.0.1:${port}`);
  } catch (e) {
    failed = true;
    console.log(`FAIL ${e.stack || e}`);
  } finally {
    if (peer) peer.close();
    host.stdin.end('quit\n');
    await new Promise((resolve) => {
      host.once('exit', resolve);
      setTimeout(() => host.kill('SIGKILL'), 5000).unref();
    });
    fs.rmSync(home, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
