// Reads the demo device's objects over BACnet/IP and prints them.
// Usage: node read-device.js [host:port [device]] (default 127.0.0.1:47808 4711)
'use strict';
const bacnet = require('@bacnet-js/client');
const Client = bacnet.default;

const target = process.argv[2] || '127.0.0.1:47808';
const device = Number(process.argv[3] || 4711);
const client = new Client({ port: 47809 + Math.floor(Math.random() * 1000), interface: '0.0.0.0', apduTimeout: 3000 });
const TYPES = ['analog-input', 'analog-output', 'analog-value', 'binary-input', 'binary-output', 'binary-value'];
const PROP = bacnet.PropertyIdentifier;

async function read(type, instance, property) {
  const result = await client.readProperty({ address: target }, { type, instance }, property);
  return result.values.map((v) => v.value);
}

async function main() {
  const list = await read(8, device, PROP.OBJECT_LIST);
  for (const id of list) {
    if (id.type > 5) continue;
    const [name] = await read(id.type, id.instance, PROP.OBJECT_NAME);
    const [value] = await read(id.type, id.instance, PROP.PRESENT_VALUE);
    const [reliability] = await read(id.type, id.instance, PROP.RELIABILITY);
    const shown = typeof value === 'number' && !Number.isInteger(value) ? value.toFixed(2) : value;
    console.log(`${TYPES[id.type]} ${id.instance}  "${name}"  present-value=${shown}  reliability=${reliability}`);
  }
}

main()
  .catch((e) => { console.error(`Reading ${target} failed: ${e.message}`); process.exitCode = 1; })
  .finally(() => client.close());
