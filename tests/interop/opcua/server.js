// OPC UA test server with a known address space.
//
//   node server.js [--port N] [--pki DIR] [--bench N] [--rate MS] [--max-per-call N]
//                  [--max-per-subscription N] [--max-per-read N] [--max-per-browse N]
//                  [--max-per-translate N] [--report-oversized] [--secure] [--lds URL]
//                  [--clear-text-user]
//
// --max-per-* are the operation limits the server tells (ServerCapabilities.
// OperationLimits); node-opcua refuses larger requests, but for translate.
// --report-oversized prints "OVERSIZED <request> <n>" for every request that
// carries more operations than the limit of its service.
// --secure adds Basic256Sha256 endpoints with Sign and SignAndEncrypt; client
// certificates are accepted automatically.
// --lds registers the server at the local discovery server of URL.
// --clear-text-user serves SecurityPolicy None only, with a user name token
// policy without security (the password travels in clear text).
// --pki keeps the certificate store (and so the server certificate) in DIR
// across restarts; without it a temporary one is made and removed.
// Prints "PORT <n>" once it listens on 127.0.0.1 (port 0 or none: a free
// one).  Address space (namespace "urn:pontyx:test", ns=2, string ids):
//   Plant.Types.<Type>     read-write variable of each scalar type
//   Plant.ReadOnly.<Type>  read-only variable of each scalar type
//   Plant.Boiler1.Temp     AnalogItem Double with EURange 0..100 (read-write)
//   Plant.Boiler1.Level    Double, abstract data type (BaseDataType) with an
//                          EURange property: the server refuses a percent filter
//   Plant.Ramp             Int32 counting up every 100 ms (read-only)
//   Plant.Status.Value     Double whose status is set by writing a status code
//                          (UInt32) to Plant.Status.Code
//   Plant.Control.Shutdown writing true shuts the server down after 2 s
//   Plant.Control.Locked   Double, writable by AccessLevel but not by the
//                          user (UserAccessLevel CurrentRead)
//   Plant.Control.Unanswered  writing a service name (String, e.g.
//                          "DeleteSubscriptions") leaves the next request of
//                          that service unanswered; reads the names still armed
// SIGUSR1 announces the shutdown and stops the server 1 s later.
// SIGUSR2 adds Plant.Late, a read-write Double 4.5 (once).
// SIGHUP toggles whether the operation limits read as none (0) while they
// are still enforced; prints "LIMITS hidden" or "LIMITS told".
//   Plant.Loop             folder organized by itself and by Plant (a loop)
//   Bench.Item<k>          with --bench N: N Doubles changing every --rate ms
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const net = require("net");
const opcua = require("node-opcua");

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}

function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.once("error", reject);
        s.listen(0, "127.0.0.1", () => {
            const p = s.address().port;
            s.close(() => resolve(p));
        });
    });
}

const TYPES = [
    ["Boolean", opcua.DataType.Boolean, true],
    ["SByte", opcua.DataType.SByte, -5],
    ["Byte", opcua.DataType.Byte, 200],
    ["Int16", opcua.DataType.Int16, -1234],
    ["UInt16", opcua.DataType.UInt16, 54321],
    ["Int32", opcua.DataType.Int32, -123456],
    ["UInt32", opcua.DataType.UInt32, 3000000000],
    ["Int64", opcua.DataType.Int64, [0xFFFFFFFF, 0xFFFFFFFE]], // -2
    ["UInt64", opcua.DataType.UInt64, [1, 2]],                 // 2^32 + 2
    ["Float", opcua.DataType.Float, 1.5],
    ["Double", opcua.DataType.Double, 2.25],
    ["String", opcua.DataType.String, "hello"],
    ["DateTime", opcua.DataType.DateTime, new Date(Date.UTC(2024, 0, 2, 3, 4, 5))],
];

function addVariable(ns, parent, id, dataType, value, writable) {
    return ns.addVariable({
        componentOf: parent,
        browseName: id.split(".").pop(),
        nodeId: "s=" + id,
        dataType,
        accessLevel: writable ? "CurrentRead | CurrentWrite" : "CurrentRead",
        userAccessLevel: writable ? "CurrentRead | CurrentWrite" : "CurrentRead",
        minimumSamplingInterval: 0,
        value: new opcua.Variant({ dataType, arrayType: opcua.VariantArrayType.Scalar, value }),
    });
}

async function main() {
    let port = option("--port", 0);
    if (!port)
        port = await freePort();
    const benchItems = option("--bench", 0);
    const benchRate = option("--rate", 100);
    const maxPerCall = option("--max-per-call", 0);
    const maxPerSubscription = option("--max-per-subscription", 0);
    const maxPerRead = option("--max-per-read", 0);
    const maxPerBrowse = option("--max-per-browse", 0);
    const maxPerTranslate = option("--max-per-translate", 0);

    const ldsAt = process.argv.indexOf("--lds");
    const ldsUrl = ldsAt > 0 ? process.argv[ldsAt + 1] : null;
    const pkiGiven = process.argv.indexOf("--pki") > 0;
    const pki = pkiGiven ? process.argv[process.argv.indexOf("--pki") + 1]
                         : fs.mkdtempSync(path.join(os.tmpdir(), "ua-test-pki-"));
    const certificateManager = new opcua.OPCUACertificateManager({
        rootFolder: pki,
        automaticallyAcceptUnknownCertificate: true,
    });
    const serverCapabilities = { operationLimits: {} };
    if (maxPerCall)
        serverCapabilities.operationLimits.maxMonitoredItemsPerCall = maxPerCall;
    if (maxPerRead)
        serverCapabilities.operationLimits.maxNodesPerRead = maxPerRead;
    if (maxPerBrowse)
        serverCapabilities.operationLimits.maxNodesPerBrowse = maxPerBrowse;
    if (maxPerTranslate)
        serverCapabilities.operationLimits.maxNodesPerTranslateBrowsePathsToNodeIds = maxPerTranslate;
    if (maxPerSubscription)
        serverCapabilities.maxMonitoredItemsPerSubscription = maxPerSubscription;

    const server = new opcua.OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        alternateHostname: [],
        serverCertificateManager: certificateManager,
        // Without --secure, Basic256Sha256 serves only the user name token policy of the None endpoint
        securityPolicies: process.argv.includes("--clear-text-user")
            ? [opcua.SecurityPolicy.None]
            : [opcua.SecurityPolicy.None, opcua.SecurityPolicy.Basic256Sha256],
        securityModes: process.argv.includes("--secure")
            ? [opcua.MessageSecurityMode.None, opcua.MessageSecurityMode.Sign, opcua.MessageSecurityMode.SignAndEncrypt]
            : [opcua.MessageSecurityMode.None],
        allowAnonymous: true,
        allowUnsecurePassword: process.argv.includes("--clear-text-user"),
        userManager: {
            isValidUser: (user, password) => user === "operator" && password === "s3cret-pw",
        },
        serverCapabilities,
        buildInfo: { productName: "UaTestServer" },
        ...(ldsUrl ? { registerServerMethod: 3 /* LDS */, discoveryServerEndpointUrl: ldsUrl } : {}),
        serverInfo: { applicationName: { text: "UaTestServer" }, applicationUri: "urn:pontyx:test-server" },
    });
    await server.initialize();

    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.registerNamespace("urn:pontyx:test");
    const objects = addressSpace.rootFolder.objects;
    const folder = (parent, id) =>
        ns.addFolder(parent, { browseName: id.split(".").pop(), nodeId: "s=" + id });

    const plant = folder(objects, "Plant");
    const types = folder(plant, "Plant.Types");
    const readOnly = folder(plant, "Plant.ReadOnly");
    for (const [name, dataType, value] of TYPES) {
        addVariable(ns, types, "Plant.Types." + name, dataType, value, true);
        addVariable(ns, readOnly, "Plant.ReadOnly." + name, dataType, value, false);
    }

    const boiler = folder(plant, "Plant.Boiler1");
    ns.addAnalogDataItem({
        componentOf: boiler,
        browseName: "Temp",
        nodeId: "s=Plant.Boiler1.Temp",
        dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        minimumSamplingInterval: 0,
        engineeringUnitsRange: { low: 0, high: 100 },
        value: new opcua.Variant({ dataType: opcua.DataType.Double, value: 20 }),
    });
    const level = ns.addVariable({
        componentOf: boiler,
        browseName: "Level",
        nodeId: "s=Plant.Boiler1.Level",
        dataType: "BaseDataType",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        minimumSamplingInterval: 0,
        value: new opcua.Variant({ dataType: opcua.DataType.Double, value: 50 }),
    });
    ns.addVariable({
        propertyOf: level,
        browseName: { name: "EURange", namespaceIndex: 0 },
        nodeId: "s=Plant.Boiler1.Level.EURange",
        dataType: "Range",
        value: new opcua.Variant({
            dataType: opcua.DataType.ExtensionObject,
            value: new opcua.Range({ low: 0, high: 200 }),
        }),
    });

    const ramp = addVariable(ns, plant, "Plant.Ramp", opcua.DataType.Int32, 0, false);
    let rampValue = 0;
    setInterval(() => {
        rampValue = (rampValue + 1) % 1000000;
        ramp.setValueFromSource(new opcua.Variant({ dataType: opcua.DataType.Int32, value: rampValue }));
    }, 100);

    const status = folder(plant, "Plant.Status");
    const statusValue = addVariable(ns, status, "Plant.Status.Value", opcua.DataType.Double, 7.5, false);
    ns.addVariable({
        componentOf: status,
        browseName: "Code",
        nodeId: "s=Plant.Status.Code",
        dataType: "UInt32",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new opcua.Variant({ dataType: opcua.DataType.UInt32, value: 0 }),
            set: (variant) => {
                const code = opcua.StatusCode.makeStatusCode(variant.value >>> 0);
                statusValue.setValueFromSource(
                    new opcua.Variant({ dataType: opcua.DataType.Double, value: statusValue.readValue().value.value + 1 }),
                    code);
                return opcua.StatusCodes.Good;
            },
        },
    });

    const control = folder(plant, "Plant.Control");
    ns.addVariable({
        componentOf: control,
        browseName: "Shutdown",
        nodeId: "s=Plant.Control.Shutdown",
        dataType: "Boolean",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new opcua.Variant({ dataType: opcua.DataType.Boolean, value: false }),
            set: (variant) => {
                if (variant.value === true)
                    setImmediate(() => server.shutdown(2000, () => process.exit(0)));
                return opcua.StatusCodes.Good;
            },
        },
    });

    ns.addVariable({
        componentOf: control,
        browseName: "Locked",
        nodeId: "s=Plant.Control.Locked",
        dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead",
        value: new opcua.Variant({ dataType: opcua.DataType.Double, value: 3.5 }),
    });

    const armed = new Set();
    ns.addVariable({
        componentOf: control,
        browseName: "Unanswered",
        nodeId: "s=Plant.Control.Unanswered",
        dataType: "String",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            get: () => new opcua.Variant({ dataType: opcua.DataType.String, value: [...armed].join(",") }),
            set: (variant) => {
                const service = String(variant.value);
                const handler = "_on_" + service + "Request";
                if (typeof server[handler] !== "function")
                    return opcua.StatusCodes.BadInvalidArgument;
                armed.add(service);
                server[handler] = () => { // the request is dropped; the next one is answered again
                    delete server[handler];
                    armed.delete(service);
                };
                return opcua.StatusCodes.Good;
            },
        },
    });

    const loop = folder(plant, "Plant.Loop");
    loop.addReference({ referenceType: "Organizes", nodeId: plant.nodeId, isForward: true });

    if (benchItems > 0) {
        const bench = folder(objects, "Bench");
        const vars = [];
        for (let k = 0; k < benchItems; ++k)
            vars.push(addVariable(ns, bench, "Bench.Item" + k, opcua.DataType.Double, 0, false));
        let tick = 0;
        setInterval(() => {
            tick++;
            for (let k = 0; k < vars.length; ++k)
                vars[k].setValueFromSource(new opcua.Variant({ dataType: opcua.DataType.Double, value: tick + k }));
        }, benchRate);
    }

    if (process.argv.includes("--report-oversized")) {
        // request type: the array of its operations and the limit of that service
        const checked = {
            ReadRequest: ["nodesToRead", maxPerRead],
            BrowseRequest: ["nodesToBrowse", maxPerBrowse],
            BrowseNextRequest: ["continuationPoints", maxPerBrowse],
            TranslateBrowsePathsToNodeIdsRequest: ["browsePaths", maxPerTranslate],
            CreateMonitoredItemsRequest: ["itemsToCreate", maxPerCall],
            DeleteMonitoredItemsRequest: ["monitoredItemIds", maxPerCall],
        };
        server.on("request", (request) => {
            const check = checked[request.schema.name];
            const n = check && request[check[0]] ? request[check[0]].length : 0;
            if (check && check[1] && n > check[1])
                process.stdout.write("OVERSIZED " + request.schema.name + " " + n + "\n");
        });
    }
    let limitsHidden = false;
    const enforced = server.engine.serverCapabilities.operationLimits; // with node-opcua's defaults
    for (const [key, limit] of Object.entries(enforced)) {
        const id = opcua.VariableIds["Server_ServerCapabilities_OperationLimits_" + key[0].toUpperCase() + key.slice(1)];
        const node = id && limit ? addressSpace.findNode(opcua.makeNodeId(id)) : null;
        if (node)
            node.bindVariable({
                get: () => new opcua.Variant({ dataType: opcua.DataType.UInt32, value: limitsHidden ? 0 : limit }),
            }, true);
    }
    process.on("SIGHUP", () => {
        limitsHidden = !limitsHidden;
        process.stdout.write("LIMITS " + (limitsHidden ? "hidden" : "told") + "\n");
    });

    await server.start();
    process.stdout.write("PORT " + port + "\n");
    const stop = () => server.shutdown(0, () => process.exit(0));
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
    // SIGUSR1: announce the shutdown (ServerStatus.State Shutdown) for 1 s, then stop.
    process.on("SIGUSR1", () => server.shutdown(1000, () => process.exit(0)));
    process.once("SIGUSR2", () => addVariable(ns, plant, "Plant.Late", opcua.DataType.Double, 4.5, true));
    if (!pkiGiven)
        process.on("exit", () => fs.rmSync(pki, { recursive: true, force: true }));
}

main().catch((err) => {
    process.stderr.write("server failed: " + (err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
