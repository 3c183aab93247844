// Faults: the OPC server killed and restarted, its certificate not trusted, the BACnet port taken at start
// (service mode retries), a broken tag document, kill -9 during saves.
"use strict";
const assert = require("assert");
const dgram = require("dgram");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");
const h = require("./harness");

async function opcServerRestart() {
    await h.withDevice(async (ctx) => {
        const { home, device, peer } = ctx;
        const pki = fs.mkdtempSync(path.join(os.tmpdir(), "pontyx-e2e-pki-"));
        ctx.cleanup.push(() => fs.rmSync(pki, { recursive: true, force: true }));
        let ua = await h.startUaServer(["--pki", pki]);
        ctx.cleanup.push(() => h.stopProcess(ua));
        const port = ua.port;
        home.setup(device, 9101);
        home.writeDocument([[`\\${ua.url}\\${h.NS}Plant.Ramp`, 0, 0, "Ramp"]]);
        ctx.gateway = await home.startGateway();
        await h.waitFor("ramp reliable", async () => (await peer.reliability(0, 0)) === 0);
        await h.stopProcess(ua, "SIGKILL");
        // unreliable-other for the bad quality, or communication-failure once the loss is known
        await h.waitFor("ramp unreliable", async () => [7, 12].includes(await peer.reliability(0, 0)), 20000);
        ua = await h.startUaServer(["--pki", pki, "--port", String(port)]);
        const before = await peer.value(0, 0);
        await h.waitFor("ramp recovered", async () =>
            (await peer.reliability(0, 0)) === 0 && (await peer.value(0, 0)) !== before, 60000, 250);
        assert.strictEqual(await h.stopProcess(ctx.gateway), 0);
    });
    console.log("fault: OPC server restart: ok");
}

// An unknown server certificate is refused: the tags show communication-failure
// until the user moves it from rejected/certs to trusted/certs.
async function refusedCertificate() {
    await h.withDevice(async (ctx) => {
        const { home, device, peer } = ctx;
        const ua = await h.startUaServer(["--secure"]);
        ctx.cleanup.push(() => h.stopProcess(ua));
        home.setup(device, 9103, ["--opcua-security-mode", "signandencrypt"]);
        home.writeDocument([[`\\${ua.url}\\${h.NS}Plant.Ramp`, 0, 0, "Ramp"]]);
        ctx.gateway = await home.startGateway();
        await h.waitFor("certificate refused", async () => /is not trusted/.test(home.log()));
        assert.strictEqual(await peer.reliability(0, 0), 12, "communication-failure");
        const rejected = home.file("pki/rejected/certs"), trusted = home.file("pki/trusted/certs");
        const files = fs.readdirSync(rejected);
        assert.strictEqual(files.length, 1);
        fs.mkdirSync(trusted, { recursive: true });
        fs.renameSync(path.join(rejected, files[0]), path.join(trusted, files[0]));
        await h.waitFor("ramp reliable once trusted", async () => (await peer.reliability(0, 0)) === 0, 40000, 250);
        assert.strictEqual(await h.stopProcess(ctx.gateway), 0);
    });
    console.log("fault: refused server certificate: ok");
}

async function brokenDocument() {
    await h.withDevice(async (ctx) => {
        const { home, device, peer } = ctx;
        home.setup(device, 9102);
        const S = "\\Halvorn.Simulation.1\\";
        fs.writeFileSync(home.file("OPC_Tags.csv"),
            "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n" +
            `${S}Plant.Boiler1.Temperature,0,0,T1\r\n` +
            ",2,5,no name\r\n" +                               // skipped
            `${S}Plant.Boiler1.Pressure,2,0,P1\r\n` +
            `${S}Plant.Boiler2.Pressure,7,0,refused\r\n` +        // skipped with its line
            `${S}Plant.Boiler2.Temperature,0,1,T2\r\n` +
            "garbage without cells\n\xff\r\n");
        const original = fs.readFileSync(home.file("OPC_Tags.csv"));
        const gateway = ctx.gateway = await home.startGateway();
        assert.match(gateway.output, /Gateway started: 3 tags/);
        assert.match(gateway.output, /line 5 skipped: the object type must be between 0 and 5/);
        assert.match(gateway.output, /line 7 skipped: the line has fewer cells than the header/);
        assert.strictEqual((await peer.read(0, 0, 77))[0], "T1");
        assert.strictEqual((await peer.read(2, 0, 77))[0], "P1");
        assert.strictEqual((await peer.read(0, 1, 77))[0], "T2");
        assert.match(home.log(), /OPC_Tags.csv line 5 skipped/);
        assert.strictEqual(await h.stopProcess(gateway), 0);
        assert.ok(fs.readFileSync(home.file("OPC_Tags.csv")).equals(original), "the user's document is kept");
    });
    console.log("fault: broken tag document: ok");
}

async function portInUseRetriedAsService() {
    await h.withDevice(async (ctx) => {
        const { home, device, peer } = ctx;
        const blocker = dgram.createSocket("udp4");
        await new Promise((r) => blocker.bind(device.port, device.host, r));
        ctx.cleanup.push(() => { try { blocker.close(); } catch (e) { /* closed already */ } });
        fs.mkdirSync(home.file("units"));
        home.setup(device, 9103, ["--service-unit-dir", home.file("units"), "--service-user", "root",
                                    "--operate-as-service", "on"]);
        assert.ok(fs.existsSync(home.file("units/bacnet-opc-client.service")));
        home.writeDocument([["\\Halvorn.Simulation.1\\Plant.Boiler1.Temperature", 0, 0, "T1"]]);
        // Started by the service manager: NOTIFY_SOCKET set (nobody listens on it here).
        const gateway = ctx.gateway = await home.startGateway({ NOTIFY_SOCKET: home.file("run/notify") });
        assert.match(gateway.output, /device did not start/);
        assert.match(home.log(), /The BACnet device did not start/);
        const started = Date.now();
        await h.sleep(2000);
        blocker.close();
        await h.waitFor("device started by the retry", async () => (await peer.read(0, 0, 77))[0] === "T1",
                        45000, 500);
        const waited = (Date.now() - started) / 1000;
        assert.ok(waited > 25, `retried after ${waited} s`);
        assert.strictEqual(await h.stopProcess(gateway), 0);
    });
    console.log("fault: BACnet port in use, retried in service mode: ok");
}

// Every record of the objects file is whole: length prefixes up to the end.
function objectsFileWhole(file) {
    if (!fs.existsSync(file))
        return true;
    const data = fs.readFileSync(file);
    let pos = 0;
    while (pos + 4 <= data.length) {
        const n = data.readUInt32LE(pos);
        if (n < 1 || n > 1000000 || pos + 4 + n > data.length)
            return false;
        pos += 4 + n;
    }
    return pos === data.length;
}

function documentWhole(file) {
    if (!fs.existsSync(file))
        return true;
    const text = fs.readFileSync(file, "latin1");
    if (!text.startsWith("OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n") || !text.endsWith("\r\n"))
        return false;
    return text.split("\r\n").slice(1, -1).every((l) => l.split(",").length === 4);
}

async function killDuringSave() {
    const home = new h.ProgramHome();
    const device = await h.freeDeviceEndpoint();
    try {
        home.setup(device, 9104);
        const first = home.run(["--auto-create", "Halvorn.Simulation.Large"]);
        assert.strictEqual(first.status, 0, first.stdout + first.stderr);
        const size = fs.statSync(home.file("OPC_Tags.csv")).size;
        for (let round = 0; round < 6; ++round) {
            const child = spawn(h.PONTYX, ["--auto-create", "Halvorn.Simulation.Large"],
                                { cwd: home.dir, env: home.env, stdio: "ignore" });
            await h.sleep(300 + Math.floor(Math.random() * 1500));
            await h.stopProcess(child, "SIGKILL");
            assert.ok(documentWhole(home.file("OPC_Tags.csv")), `tag document cut in round ${round}`);
            assert.ok(objectsFileWhole(home.file("bacnet_objects.dat")), `objects file cut in round ${round}`);
            assert.ok(fs.statSync(home.file("OPC_Tags.csv")).size >= size);
        }
    } finally {
        home.remove();
    }
    console.log("fault: kill -9 during saves: ok");
}

async function main() {
    await brokenDocument();
    await killDuringSave();
    await opcServerRestart();
    await refusedCertificate();
    await portInUseRetriedAsService();
}

h.runMain(main);
