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
