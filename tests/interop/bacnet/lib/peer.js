'use strict';
// A BACnet client for tests: @bacnet-js/client over a transport of our own
// on 127.0.0.1, with invoke ids that are never reused while a request may
// still be pending, and one timer per request.
const dgram = require('dgram');
const { EventEmitter } = require('events');
const path = require('path');
const { spawn } = require('child_process');
const readline = require('readline');
const Client = require('@bacnet-js/client').default;

class LoopTransport extends EventEmitter {
  constructor(broadcastTarget) {
    super();
    this.broadcastTarget = broadcastTarget; // "127.0.0.1:<port>": loopback has no broadcast
    this.socket = dgram.createSocket('udp4');
    this.socket.on('message', (msg, rinfo) => this.emit('message', msg, `${rinfo.address}:${rinfo.port}`));
    this.socket.on('error', (err) => this.emit('error', err));
  }
  open() {
    this.socket.bind(0, '127.0.0.1', () => this.emit('listening', this.socket.address()));
  }
  ready() {
    return new Promise((resolve) => {
      if (this.socket.address) {
        try { this.socket.address(); return resolve(); } catch (e) { /* not bound yet */ }
      }
      this.once('listening', () => resolve());
    });
  }
  getBroadcastAddress() { return this.broadcastTarget; }
  getMaxPayload() { return 1482; }
  send(buffer, offset, receiver) {
    const [host, port] = (receiver || this.broadcastTarget).split(':');
    this.socket.send(buffer, 0, offset, Number(port), host);
  }
  close() { this.socket.close(); }
}

class Peer {
  constructor(devicePort, { apduTimeout = 3000 } = {}) {
    this.address = { address: `127.0.0.1:${devicePort}` };
    this.apduTimeout = apduTimeout;
    this.transport = new LoopTransport(this.address.address);
    this.client = new Client({ transport: this.transport, apduTimeout });
    this.client.on('error', () => {});
    this.lastUse = new Array(256).fill(0);
    this.nextId = 1;
  }
  async ready() { await this.transport.ready(); }
  // An id whose last request is older than the library's own timeout (1..255:
  // the library replaces an invoke id of 0 by one of its own).
  takeInvokeId() {
    for (let n = 0; n < 255; n++) {
      const id = 1 + ((this.nextId - 1 + n) % 255);
      if (Date.now() - this.lastUse[id] > this.apduTimeout + 200) {
        this.nextId = 1 + (id % 255);
        this.lastUse[id] = Date.now();
        return id;
      }
    }
    return null;
  }
  async call(method, args, options = {}) {
    let id = this.takeInvokeId();
    while (id === null) {
      await new Promise((r) => setTimeout(r, 20));
      id = this.takeInvokeId();
    }
    const opts = Object.assign({}, options, { invokeId: id });
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timeout of ${method}`)), this.apduTimeout + 1000);
    });
    try {
      return await Promise.race([this.client[method](this.address, ...args, opts), timeout]);
    } finally {
      clearTimeout(timer);
    }
  }
  readProperty(type, instance, property, options = {}) {
    return this.call('readProperty', [{ type, instance }, property], options);
  }
  readPropertyMultiple(specs, options = {}) {
    return this.call('readPropertyMultiple', [specs], options);
  }
  writeProperty(type, instance, property, values, options = {}) {
    return this.call('writeProperty', [{ type, instance }, property, values], options);
  }
  close() { this.client.close(); }
}

// Starts the test device; resolves with { port, proc, lines, send, stop }.
// program: stavik_testdevice, or another program of the build printing READY <port>
function startDevice(args = [], program = 'stavik_testdevice') {
  const bin = path.join(process.env.PONTYX_BIN_DIR || '', program);
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = new EventEmitter();
  const rl = readline.createInterface({ input: proc.stdout });
  const seen = [];
  rl.on('line', (line) => { seen.push(line); lines.emit('line', line); });
  const device = {
    proc,
    lines,
    seen,
    send: (cmd) => proc.stdin.write(cmd + '\n'),
    waitFor: (predicate, ms = 3000) => new Promise((resolve, reject) => {
      const found = seen.find(predicate);
      if (found) return resolve(found);
      const t = setTimeout(() => { lines.off('line', on); reject(new Error('device line not seen')); }, ms);
      const on = (line) => { if (predicate(line)) { clearTimeout(t); lines.off('line', on); resolve(line); } };
      lines.on('line', on);
    }),
    stop: () => new Promise((resolve) => {
      proc.once('exit', resolve);
      proc.stdin.end('quit\n');
      setTimeout(() => proc.kill('SIGKILL'), 3000).unref();
    }),
  };
  return new Promise((resolve, reject) => {
    proc.once('exit', (code) => reject(new Error(`device exited with ${code}`)));
    device.waitFor((l) => l.startsWith('READY '), 10000).then((line) => {
      device.port = Number(line.split(' ')[1]);
      resolve(device);
    }, reject);
  });
}

module.exports = { LoopTransport, Peer, startDevice };
