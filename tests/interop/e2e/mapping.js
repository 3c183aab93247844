// Mapping integrity end to end: a rerun of automatic creation keeps every
// object; objects without a value show why; Out_Of_Service decouples; a
// command to a text item sends the mapped text; a value the item refuses
// is logged once and the object shows the item's value again.
"use strict";
const assert = require("assert");
const fs = require("fs");
const h = require("./harness");
const { DataType } = h.opcua;
const TAG = h.bacnet.ApplicationTag;

async function autoCreateRerun() {
    const home = new h.ProgramHome();
    try {
        home.setup(await h.freeDeviceEndpoint(), 9201);
        const first = home.run(["--auto-create", "Halvorn.Simulation.1"]);
        assert.strictEqual(first.status, 0, first.stdout + first.stderr);
        const document = fs.readFileSync(home.file("OPC_Tags.csv"), "latin1");
        assert.ok(!/DateTime|\.Date/.test(document), "an item no rule maps is not created");
        const second = home.run(["--auto-create", "Halvorn.Simulation.1"]);
        assert.strictEqual(second.status, 0, second.stdout + second.stderr);
        assert.match(second.stdout, /0 new tags/);
        assert.strictEqual(fs.readFileSync(home.file("OPC_Tags.csv"), "latin1"), document);
    } finally {
        home.remove();
    }
    console.log("mapping: automatic creation rerun: ok");
}

async function objectsShowTheirTags() {
    await h.withDevice(async (ctx) => {
        const { home, device, peer } = ctx;
        const ua = await h.startUaServer();
        ctx.cleanup.push(() => h.stopProcess(ua));
        const closed = await h.freeUdpPort(); // nobody listens on TCP there either
        home.setup(device, 9202);
        const S = `\\${ua.url}\\${h.NS}`;
        home.writeDocument([
            [S + "Plant.Types.Double", 0, 1, "Double AI"],
            [S + "Plant.NoSuchItem", 0, 2, "Missing item"],
            [`\\opc.tcp://127.0.0.1:${closed}\\${h.NS}Plant.Types.Double`, 0, 3, "Missing server"],
            [S + "Plant.Types.String", 4, 1, "Burner BO"],
            [S + "Plant.Types.Int16", 1, 1, "Int16 AO"],
        ]);
        const gateway = ctx.gateway = await home.startGateway();
        const session = await h.uaSession(ua.url);
        ctx.cleanup.push(() => session.close().catch(() => {}));

        // Never a value: a fault that says why, not a good 0.
        // configuration-error once the server has answered for its items
        await h.waitFor("AI 2 configuration-error", async () => (await peer.reliability(0, 2)) === 10);
        assert.strictEqual(await peer.reliability(0, 3), 12); // communication-failure
        assert.strictEqual(await peer.fault(0, 3), true);

        // Out of service: the OPC side writes neither value nor reliability.
        await h.waitFor("AI 1 reliable", async () => (await peer.reliability(0, 1)) === 0);
        await peer.client.writeProperty(peer.address, { type: 0, instance: 1 }, 81,
                                        [{ type: TAG.BOOLEAN, value: true }], {});
        await peer.write(0, 1, TAG.REAL, 12.5);
        await session.write("Plant.Types.Double", DataType.Double, 42.5);
        await h.waitFor("the gateway saw 42.5", () => /Plant.Types.Double\) vt=5 value=42.5/.test(home.log()));
        await session.write("Plant.Types.Double", DataType.Double, 45.25);
        await h.waitFor("the gateway saw 45.25", () => /Plant.Types.Double\) vt=5 value=45.25/.test(home.log()));
        assert.strictEqual(await peer.value(0, 1), 12.5);
        await peer.client.writeProperty(peer.address, { type: 0, instance: 1 }, 81,
                                        [{ type: TAG.BOOLEAN, value: false }], {});
        await h.waitFor("back in service: newest OPC value", async () => (await peer.value(0, 1)) === 45.25);

        // A command to a text item sends the text of that state.
        await session.write("Plant.Types.String", DataType.String, "OFF");
        await h.waitFor("BO 1 inactive", async () => (await peer.value(4, 1)) === 0);
        await peer.write(4, 1, TAG.ENUMERATED, 1);
        await h.waitFor("String item ON", async () => (await session.read("Plant.Types.String")).value === "ON");
        await h.waitFor("BO 1 active and reliable: the gateway maps its own text back",
                        async () => (await peer.value(4, 1)) === 1 && (await peer.reliability(4, 1)) === 0);

        // A value the Int16 item cannot take: one error, the object shows the item.
        await h.waitFor("AO 1 = -1234", async () => (await peer.value(1, 1)) === -1234);
        for (const refused of [70000, 80000]) {
            await peer.write(1, 1, TAG.REAL, refused);
            await h.waitFor(`refusal of ${refused} shown`, async () => (await peer.value(1, 1)) === -1234, 5000, 50);
        }
        await h.waitFor("refusal logged", () => /Error Writing OPC Item \(tag=.*Int16\)/.test(gateway.output));
        assert.strictEqual(gateway.output.match(/Error Writing OPC Item \(tag=.*Int16\)/g).length, 1, gateway.output);
        assert.strictEqual((await session.read("Plant.Types.Int16")).value, -1234);
        assert.strictEqual(await h.stopProcess(gateway), 0);
    });
    console.log("mapping: objects show their tags: ok");
}

h.runMain(async () => {
    await autoCreateRerun();
    await objectsShowTheirTags();
});
