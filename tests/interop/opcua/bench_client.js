// Reference client for the OPC UA bench: subscribes to Bench.Item0..N-1 and
// prints the notifications per second it receives and its own CPU.
//
//   node bench_client.js URL [--items N] [--seconds S] [--rate MS] [--sampling MS]
"use strict";
const opcua = require("node-opcua");

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}

async function main() {
    const url = process.argv[2];
    const items = option("--items", 10000);
    const seconds = option("--seconds", 10);
    const rate = option("--rate", 100);
    const sampling = option("--sampling", rate);

    const client = opcua.OPCUAClient.create({ endpointMustExist: false });
    await client.connect(url);
    const session = await client.createSession();
    const subscription = await session.createSubscription2({
        requestedPublishingInterval: rate,
        requestedLifetimeCount: 600,
        requestedMaxKeepAliveCount: 50,
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 0,
    });
    let count = 0;
    const group = await subscription.monitorItems(
        Array.from({ length: items }, (_, k) => ({
            nodeId: "ns=2;s=Bench.Item" + k,
            attributeId: opcua.AttributeIds.Value,
        })),
        { samplingInterval: sampling, discardOldest: true, queueSize: 1 },
        opcua.TimestampsToReturn.Both);
    group.on("changed", () => count++);
    await new Promise((r) => setTimeout(r, 2000));
    const c0 = count;
    const cpu0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const cpu = process.cpuUsage(cpu0);
    const cpuSec = (cpu.user + cpu.system) / 1e6;
    const n = count - c0;
    process.stdout.write(`node client: ${(n / wall).toFixed(0)} notifications per second, ` +
        `${(100 * cpuSec / wall).toFixed(1)}% of one core, ${(1e6 * cpuSec / n).toFixed(3)} ms per 1000\n`);
    await subscription.terminate();
    await session.close();
    await client.disconnect();
    process.exit(0);
}

main().catch((err) => {
    process.stderr.write("bench client failed: " + (err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
