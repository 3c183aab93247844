// Automatic creation of a whole OPC UA server with the default rules.
"use strict";
const assert = require("assert");
const fs = require("fs");
const h = require("./harness");

// Expected object type by rule (default rules); null: no rule, the previous type.
const RULES = {
    Boolean: [3, 4], SByte: [0, 1], Int16: [0, 1], Byte: [0, 1], UInt16: [0, 1], Int32: [0, 1],
    UInt32: [0, 1], Float: [0, 1], Double: [0, 1], String: [0, 1], Int64: null, UInt64: null, DateTime: null,
};

h.runMain(() => h.withDevice(async (ctx) => {
    const { home, device, peer } = ctx;
    const ua = await h.startUaServer();
    ctx.cleanup.push(() => h.stopProcess(ua));
    home.setup(device, 9002);
    const r = home.run(["--auto-create", ua.url]);
    assert.strictEqual(r.status, 0, r.stdout + r.stderr);
    assert.match(r.stdout, /new tags; tag document .* saved/);

    const lines = fs.readFileSync(home.file("OPC_Tags.csv"), "latin1").split("\r\n");
    assert.strictEqual(lines[0], "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME");
    const rows = lines.slice(1).filter((l) => l).map((l) => l.split(","));
    // Keyed by the string identifier of the browsed NodeId ("ns=2;s=Plant.Ramp" -> "Plant.Ramp").
    const byItem = new Map(rows.map((c) => [c[0].slice(c[0].indexOf(";s=") + 3), c]));
    const perType = new Map();
    for (const [name, type, instance, objectName] of rows) {
        assert.ok(name.startsWith(`\\${ua.url}\\`), name);
        assert.strictEqual(objectName, name);
        if (!perType.has(type))
            perType.set(type, []);
        perType.get(type).push(Number(instance));
    }
    // Instances count per type from 0 without gaps or repeats.
    for (const [type, instances] of perType) {
        instances.sort((a, b) => a - b);
        instances.forEach((v, i) => assert.strictEqual(v, i, `instances of type ${type}`));
    }
    let checked = 0;
    for (const [typeName, rule] of Object.entries(RULES)) {
        if (!rule)
            continue;
        for (const [folder, writable] of [["Plant.ReadOnly.", 0], ["Plant.Types.", 1]]) {
            const row = byItem.get(folder + typeName);
            assert.ok(row, `no tag for ${folder}${typeName}`);
            assert.strictEqual(Number(row[1]), rule[writable], `${folder}${typeName}`);
            ++checked;
        }
    }
    assert.strictEqual(checked, 20);

    // The created objects are published by the next start.
    const gateway = ctx.gateway = await home.startGateway();
    const row = byItem.get("Plant.Types.Float");
    const [objectName] = await peer.read(Number(row[1]), Number(row[2]), 77);
    assert.strictEqual(objectName, row[0]);
    await h.waitFor("Float item published", async () => (await peer.value(Number(row[1]), Number(row[2]))) === 1.5);
    assert.strictEqual(await h.stopProcess(gateway), 0);
    console.log(`e2e autocreate: ok (${rows.length} tags)`);
}));
