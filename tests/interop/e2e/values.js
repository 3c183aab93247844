// OPC UA server -> pontyx -> BACnet client: both value paths, text values,
// a clean stop and the objects coming back from the objects file.
"use strict";
const assert = require("assert");
const fs = require("fs");
const h = require("./harness");
const { DataType } = h.opcua;
const TAG = h.bacnet.ApplicationTag;

h.runMain(() => h.withDevice(async (ctx) => {
    const { home, device, peer } = ctx;
    const ua = await h.startUaServer();
    ctx.cleanup.push(() => h.stopProcess(ua));
    home.setup(device, 9001);
    const S = `\\${ua.url}\\${h.NS}`;
    home.writeDocument([
        [S + "Plant.Types.Double", 2, 1, "Double AV"],
        [S + "Plant.Status.Value", 0, 1, "Status AI"],
        [S + "Plant.Types.String", 5, 1, "Text BV"],
        [S + "Plant.Types.Float", 2, 2, "Float AV"],
        [S + "Plant.Types.Boolean", 4, 1, "Bool BO"],
        [S + "Plant.ReadOnly.Double", 2, 3, "Read-only AV"],
        [S + "Plant.Control.Locked", 2, 4, "Locked AV"],
    ]);
    let gateway = ctx.gateway = await home.startGateway();
    const session = await h.uaSession(ua.url);
    ctx.cleanup.push(() => session.close().catch(() => {}));

    // A second start finds the running gateway, asks it to come to the front and exits 0.
    const second = home.run([]);
    assert.strictEqual(second.status, 0, second.stderr);
    await h.waitFor("raise request", () => /found this instance running/.test(gateway.output));

    // An OPC change becomes Present_Value with Reliability 0.
    await session.write("Plant.Types.Double", DataType.Double, 42.25);
    await h.waitFor("AV 1 = 42.25", async () => (await peer.value(2, 1)) === 42.25);
    assert.strictEqual(await peer.reliability(2, 1), 0);

    // A bad quality: Reliability 7 and the fault flag; Present_Value stays.
    await h.waitFor("AI 1 = 7.5", async () => (await peer.value(0, 1)) === 7.5);
    assert.strictEqual(await peer.fault(0, 1), false);
    await session.write("Plant.Status.Code", DataType.UInt32, 0x80000000);
    await h.waitFor("AI 1 unreliable", async () => (await peer.reliability(0, 1)) === 7);
    assert.strictEqual(await peer.fault(0, 1), true);
    assert.strictEqual(await peer.value(0, 1), 7.5);

    // Text through binary_values.txt.
    await session.write("Plant.Types.String", DataType.String, "ON");
    await h.waitFor("BV 1 active", async () => (await peer.value(5, 1)) === 1);
    await session.write("Plant.Types.String", DataType.String, "OFF");
    await h.waitFor("BV 1 inactive", async () => (await peer.value(5, 1)) === 0);

    // BACnet writes reach the OPC items.
    await peer.write(2, 2, TAG.REAL, 55.5);
    await h.waitFor("Float item = 55.5", async () => {
        const v = await session.read("Plant.Types.Float");
        return v.dataType === DataType.Float && Math.abs(v.value - 55.5) < 1e-6;
    });
    await session.write("Plant.Types.Boolean", DataType.Boolean, false);
    await h.waitFor("BO 1 inactive", async () => (await peer.value(4, 1)) === 0);
    await peer.write(4, 1, TAG.ENUMERATED, 1);
    await h.waitFor("Boolean item true", async () => (await session.read("Plant.Types.Boolean")).value === true);

    // Objects of items that cannot be written refuse the writes: read only by
    // the item's AccessLevel, and by the session user's UserAccessLevel.
    const writeMultiple = (instance, value) => peer.client.writePropertyMultiple(peer.address, [{
        objectId: { type: 2, instance },
        values: [{ property: { id: 85, index: h.bacnet.ASN1_ARRAY_ALL }, value: [{ type: TAG.REAL, value }],
                   priority: 8 }],
    }], {});
    for (const [instance, shown] of [[3, 2.25], [4, 3.5]]) {
        await h.waitFor(`AV ${instance} = ${shown}`, async () =>
            (await peer.value(2, instance)) === shown && (await peer.reliability(2, instance)) === 0);
        await assert.rejects(peer.write(2, instance, TAG.REAL, 99), /Class:2 - Code:40\b/, `WP AV ${instance}`);
        await assert.rejects(writeMultiple(instance, 99), /BacnetError/, `WPM AV ${instance}`);
        assert.strictEqual(await peer.value(2, instance), shown);
    }
    await writeMultiple(1, 77.5); // a writable item still takes both services
    await h.waitFor("Double item = 77.5", async () => (await session.read("Plant.Types.Double")).value === 77.5);
    // Out of service the object is decoupled from its item and takes the value.
    const outOfService = (on) => peer.client.writeProperty(peer.address, { type: 2, instance: 3 }, 81,
                                                          [{ type: TAG.BOOLEAN, value: on }], {});
    await outOfService(true);
    await peer.write(2, 3, TAG.REAL, 99);
    assert.strictEqual(await peer.value(2, 3), 99);
    await outOfService(false);
    await h.waitFor("AV 3 shows its item again", async () => (await peer.value(2, 3)) === 2.25);
    await assert.rejects(peer.write(2, 3, TAG.REAL, 98), /Class:2 - Code:40\b/);

    // SIGTERM stops cleanly and saves the objects file.
    assert.strictEqual(await h.stopProcess(gateway), 0, gateway.output);
    assert.ok(fs.statSync(home.file("bacnet_objects.dat")).size > 0, "objects file written");

    // Restart without a tag document: the objects come from the objects file.
    assert.strictEqual(home.run(["--document", home.file("missing.csv")]).status, 0);
    gateway = ctx.gateway = await home.startGateway();
    const [name] = await peer.read(2, 1, 77);
    assert.strictEqual(name, "Double AV");
    assert.strictEqual(await h.stopProcess(gateway), 0);
    console.log("e2e values: ok");
}));
