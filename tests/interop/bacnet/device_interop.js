'use strict';
// Drives a device of ours with @bacnet-js/client on loopback: discovery,
// every required property, ReadPropertyMultiple ALL, a segmented Object_List
// of 2,000 objects, commanded writes with relinquish, COV subscriptions and
// the error class and code of unknown objects and properties.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Peer, startDevice } = require('./lib/peer');

const DEVICE = 260001;
const ANALOG_VALUES = 2000;
const REQUIRED = {
  8: [75, 77, 79, 112, 121, 120, 70, 44, 12, 98, 139, 97, 96, 76, 62, 107, 11, 73, 30, 155, 371],
  0: [75, 77, 79, 85, 111, 36, 81, 117, 371],
  1: [75, 77, 79, 85, 111, 36, 81, 117, 87, 104, 371],
  2: [75, 77, 79, 85, 111, 36, 81, 117, 371],
  3: [75, 77, 79, 85, 111, 36, 81, 84, 371],
  4: [75, 77, 79, 85, 111, 36, 81, 84, 87, 104, 371],
  5: [75, 77, 79, 85, 111, 36, 81, 371],
  10: [75, 77, 79, 43, 42, 71, 13, 99, 41, 371],
};

const results = [];
async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    results.push(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    results.push(`FAIL ${name}: ${e.stack || e}`);
  }
}

function errorOf(e) {
  const m = /Class:(\d+) - Code:(\d+)/.exec(String(e && e.message));
  return m ? { cls: Number(m[1]), code: Number(m[2]) } : null;
}

async function expectError(promise, cls, code) {
  try {
    await promise;
  } catch (e) {
    assert.deepStrictEqual(errorOf(e), { cls, code }, `error was ${e.message}`);
    return;
  }
  assert.fail('the request succeeded');
}

function checkAnswer(answer, type, instance, property) {
  assert.deepStrictEqual(answer.objectId, { type, instance }, 'answer for another object');
  assert.strictEqual(answer.property.id, property, 'answer for another property');
  assert.ok(answer.values.length > 0 || property === 30 || property === 1004, `no value for ${property}`);
}

const until = (ms) => new Promise((r) => setTimeout(r, ms));

function covWaiter(client) {
  const seen = [];
  const handler = (m) => seen.push(m.payload);
  client.on('covNotifyUnconfirmed', handler);
  client.on('covNotify', (m) => {
    client.simpleAckResponse(m.header.sender, m.service, m.invokeId);
    seen.push(Object.assign({ confirmed: true }, m.payload));
  });
  return {
    seen,
    async next(predicate, ms = 2000) {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        const i = seen.findIndex(predicate);
        if (i >= 0) return seen.splice(i, 1)[0];
        await until(10);
      }
      throw new Error('no COV notification');
    },
  };
}

const pvOf = (n) => n.values.find((v) => v.property.id === 85).value[0].value;

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stavik-interop-'));
  const filePath = path.join(dir, 'data.bin');
  fs.writeFileSync(filePath, Buffer.from('hello file'));
  const device = await startDevice(['--instance', String(DEVICE), '--analog-values', String(ANALOG_VALUES),
    '--file', filePath]);
  const peer = new Peer(device.port);
  await peer.ready();
  const cov = covWaiter(peer.client);

  await step('discovery answers with an I-Am of the device', async () => {
    const iam = new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('no I-Am')), 2000);
      peer.client.on('iAm', (m) => { clearTimeout(t); resolve(m.payload); });
    });
    peer.client.whoIs({ address: peer.address.address, lowLimit: DEVICE, highLimit: DEVICE });
    const p = await iam;
    assert.strictEqual(p.deviceId, DEVICE);
    assert.strictEqual(p.maxApdu, 1476);
    assert.strictEqual(p.segmentation, 0);
  });

  await step('every required property of every object type reads', async () => {
    const objects = [[8, DEVICE], [0, 1], [1, 1], [2, 1], [3, 1], [4, 1], [5, 1], [10, 1]];
    for (const [type, instance] of objects) {
      for (const property of REQUIRED[type]) {
        const answer = await peer.readProperty(type, instance, property);
        checkAnswer(answer, type, instance, property);
      }
      const list = await peer.readProperty(type, instance, 371);
      const ids = list.values.map((v) => v.value);
      for (const property of REQUIRED[type])
        if (![75, 77, 79, 371].includes(property))
          assert.ok(ids.includes(property), `Property_List of ${type} lacks ${property}`);
    }
    const vendor = await peer.readProperty(8, DEVICE, 121);
    assert.strictEqual(vendor.values[0].value, 'Halvorn');
  });

  await step('ReadPropertyMultiple with ALL gives every property of the object', async () => {
    const rpm = await peer.readPropertyMultiple([
      { objectId: { type: 2, instance: 1 }, properties: [{ id: 8 }] },
      { objectId: { type: 4, instance: 1 }, properties: [{ id: 85 }, { id: 87, index: 16 }] },
    ]);
    assert.strictEqual(rpm.values.length, 2);
    const [av, bo] = rpm.values;
    assert.deepStrictEqual(av.objectId, { type: 2, instance: 1 });
    const got = av.values.map((v) => v.id);
    for (const property of REQUIRED[2]) assert.ok(got.includes(property), `ALL lacks ${property}`);
    assert.ok(av.values.every((v) => v.value && v.value.length > 0 && !v.value[0].value?.errorClass));
    assert.deepStrictEqual(bo.objectId, { type: 4, instance: 1 });
    assert.deepStrictEqual(bo.values.map((v) => v.id), [85, 87]);
  });

  await step('segmented Object_List of 2,000 objects arrives whole', async () => {
    const t0 = process.hrtime.bigint();
    const answer = await peer.readProperty(8, DEVICE, 76);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    checkAnswer(answer, 8, DEVICE, 76);
    const ids = answer.values.map((v) => `${v.value.type}:${v.value.instance}`);
    assert.strictEqual(ids[0], `8:${DEVICE}`);
    assert.strictEqual(new Set(ids).size, ids.length, 'duplicate identifiers');
    for (let i = 1; i <= ANALOG_VALUES; i++) assert.ok(ids.includes(`2:${i}`), `missing AV ${i}`);
    const count = await peer.readProperty(8, DEVICE, 76, { arrayIndex: 0 });
    assert.strictEqual(count.values[0].value, ids.length);
    results.push(`     Object_List of ${ids.length} identifiers in ${ms.toFixed(1)} ms`);
  });

  await step('WriteProperty with a priority commands, NULL relinquishes', async () => {
    await peer.writeProperty(1, 1, 85, [{ type: 4, value: 42.5 }], { priority: 8 });
    assert.strictEqual((await peer.readProperty(1, 1, 85)).values[0].value, 42.5);
    assert.strictEqual((await peer.readProperty(1, 1, 87, { arrayIndex: 8 })).values[0].value, 42.5);
    await device.waitFor((l) => l.startsWith('CHANGE 1 1 85 1 42.5'));
    await peer.writeProperty(1, 1, 85, [{ type: 4, value: 10 }], { priority: 12 });
    assert.strictEqual((await peer.readProperty(1, 1, 85)).values[0].value, 42.5, 'priority 8 wins over 12');
    await peer.writeProperty(1, 1, 85, [{ type: 0, value: null }], { priority: 8 });
    assert.strictEqual((await peer.readProperty(1, 1, 85)).values[0].value, 10);
    await peer.writeProperty(1, 1, 85, [{ type: 0, value: null }], { priority: 12 });
    assert.strictEqual((await peer.readProperty(1, 1, 85)).values[0].value, 0, 'relinquish default');
    await device.waitFor((l) => l.startsWith('CHANGE 1 1 85 1 0'));
    const slot = await peer.readProperty(1, 1, 87, { arrayIndex: 8 });
    assert.strictEqual(slot.values[0].type, 0, 'slot 8 is NULL again');
  });

  await step('errors carry the right class and code', async () => {
    await expectError(peer.readProperty(2, 999999, 85), 1, 31);
    await expectError(peer.readProperty(2, 1, 4000), 2, 32);
    await expectError(peer.readProperty(2, 1, 85, { arrayIndex: 2 }), 2, 50);
    await expectError(peer.writeProperty(2, 1, 79, [{ type: 9, value: 1 }]), 2, 40);
    await expectError(peer.writeProperty(0, 1, 85, [{ type: 4, value: 1 }]), 2, 40); // input in service
    await expectError(peer.writeProperty(2, 1, 85, [{ type: 7, value: 'x' }]), 2, 9);
    await expectError(peer.writeProperty(2, 2, 77, [{ type: 7, value: 'AV-1' }]), 2, 48);
  });

  await step('COV: initial notification, then on change and on COV_Increment', async () => {
    await peer.call('subscribeCov', [{ type: 2, instance: 1 }, 7, false, false, 60]);
    const first = await cov.next((n) => n.monitoredObjectId.instance === 1 && n.subscriberProcessId === 7);
    assert.strictEqual(first.initiatingDeviceId.instance, DEVICE);
    assert.ok(first.timeRemaining > 50 && first.timeRemaining <= 60);
    assert.ok(first.values.some((v) => v.property.id === 111), 'Status_Flags in the notification');
    const t0 = Date.now();
    device.send('pv 2 1 5');
    const changed = await cov.next((n) => n.monitoredObjectId.instance === 1);
    results.push(`     notification ${Date.now() - t0} ms after the change was sent to the device`);
    assert.strictEqual(pvOf(changed), 5);
    await peer.writeProperty(2, 1, 22, [{ type: 4, value: 2 }]);
    device.send('pv 2 1 6');
    await device.waitFor((l) => l === 'OK pv');
    await until(200);
    assert.ok(!cov.seen.some((n) => n.monitoredObjectId.instance === 1), 'change below COV_Increment notified');
    device.send('pv 2 1 8');
    assert.strictEqual(pvOf(await cov.next((n) => n.monitoredObjectId.instance === 1)), 8);
    device.send('rel 2 1 7');
    const fault = await cov.next((n) => n.monitoredObjectId.instance === 1);
    const flags = fault.values.find((v) => v.property.id === 111).value[0].value;
    assert.strictEqual(flags.value[0] & 0x02, 0x02, 'fault flag follows Reliability');
    await peer.call('subscribeCov', [{ type: 2, instance: 1 }, 7, true]); // cancel
    device.send('pv 2 1 30');
    await until(200);
    assert.ok(!cov.seen.some((n) => n.monitoredObjectId.instance === 1), 'notified after cancel');
  });

  await step('COV: confirmed notifications are acknowledged', async () => {
    await peer.call('subscribeCov', [{ type: 2, instance: 2 }, 9, false, true, 0]);
    const first = await cov.next((n) => n.monitoredObjectId.instance === 2);
    assert.ok(first.confirmed);
    device.send('pv 2 2 3.5');
    assert.strictEqual(pvOf(await cov.next((n) => n.monitoredObjectId.instance === 2)), 3.5);
  });

  await step('AtomicReadFile and AtomicWriteFile', async () => {
    const read = await peer.call('readFile', [{ type: 10, instance: 1 }, 0, 100]);
    assert.strictEqual(Buffer.from(read.buffer).toString(), 'hello file');
    assert.ok(read.endOfFile);
    await peer.call('writeFile', [{ type: 10, instance: 1 }, 6, [[...Buffer.from('FILE!')]]]);
    assert.strictEqual(fs.readFileSync(filePath).toString(), 'hello FILE!');
  });

  peer.close();
  await device.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  console.log(results.join('\n'));
  process.exit(results.some((r) => r.startsWith('FAIL')) ? 1 : 0);
})().catch((e) => {
  console.error(results.join('\n'));
  console.error('FAIL', e);
  process.exit(1);
});
