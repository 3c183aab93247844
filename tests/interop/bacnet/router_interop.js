'use strict';
// A workstation on BACnet/IP (@bacnet-js/client) reaches a device on an
// MS/TP bus through the gateway stack's router, and the gateway's own
// device on the BACnet/IP side.
const assert = require('assert');
const { Peer, startDevice } = require('./lib/peer');

const GATEWAY = 5001;
const BEHIND = 5002;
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

(async () => {
  const router = await startDevice(['--instance', String(GATEWAY), '--device-instance', String(BEHIND)],
    'stavik_mstp_router');
  const gateway = new Peer(router.port);
  await gateway.ready();
  // the same client, addressed to station 2 on network 2 behind the gateway
  const behind = new Peer(router.port);
  await behind.ready();
  behind.address = { address: `127.0.0.1:${router.port}`, net: 2, adr: [2] };

  await step('the gateway\'s own Device object answers on BACnet/IP', async () => {
    const answer = await gateway.call('readProperty', [{ type: 8, instance: GATEWAY }, 75]);
    assert.deepStrictEqual(answer.values[0].value, { type: 8, instance: GATEWAY });
  });

  await step('ReadProperty of a device on the MS/TP bus through the router', async () => {
    const answer = await behind.call('readProperty', [{ type: 8, instance: BEHIND }, 75]);
    assert.deepStrictEqual(answer.values[0].value, { type: 8, instance: BEHIND });
    const name = await behind.call('readProperty', [{ type: 2, instance: 1 }, 77]);
    assert.strictEqual(name.values[0].value, 'AV-1');
  });

  await step('WriteProperty to the device on the bus, read back', async () => {
    await behind.call('writeProperty', [{ type: 2, instance: 1 }, 85, [{ type: 4, value: 12.5 }], { priority: 8 }]);
    const answer = await behind.call('readProperty', [{ type: 2, instance: 1 }, 85]);
    assert.strictEqual(answer.values[0].value, 12.5);
  });

  await step('a request to a network no port reaches gets no answer', async () => {
    const lost = new Peer(router.port, { apduTimeout: 800 });
    await lost.ready();
    lost.address = { address: `127.0.0.1:${router.port}`, net: 9, adr: [2] };
    await assert.rejects(lost.call('readProperty', [{ type: 8, instance: BEHIND }, 75]));
    lost.close();
  });

  gateway.close();
  behind.close();
  await router.stop();
  console.log(results.join('\n'));
  process.exit(results.some((r) => r.startsWith('FAIL')) ? 1 : 0);
})().catch((e) => {
  console.error(results.join('\n'));
  console.error('FAIL', e);
  process.exit(1);
});
