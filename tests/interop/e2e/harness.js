// Pieces the end-to-end tests share: the OPC UA test server, a program
// directory for pontyx, the gateway process and a BACnet client on loopback.
"use strict";
const assert = require("assert");
const { spawn, spawnSync } = require("child_process");
const dgram = require("dgram");
const fs = require("fs");
const os = require("os");
const path = require("path");
const bacnet = require("@bacnet-js/client");

const BIN = process.env.PONTYX_BIN_DIR || path.join(__dirname, "../../../build/bin");
const PONTYX = path.join(BIN, "pontyx");
const UA_SERVER = path.join(__dirname, "../opcua/server.js");
const NS = "nsu=urn:pontyx:test;s=";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, timeoutMs = 15000, stepMs = 100) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
        try {
            const v = await fn();
            if (v !== undefined && v !== false)
                return v;
        } catch (e) {
            last = e;
        }
        if (Date.now() > end)
            throw new Error(`timed out waiting for ${what}` + (last ? `: ${last.message}` : ""));
        await sleep(stepMs);
    }
}

function freeUdpPort() {
    return new Promise((resolve, reject) => {
        const s = dgram.createSocket("udp4");
        s.once("error", reject);
        s.bind(0, "127.0.0.1", () => {
            const p = s.address().port;
            s.close(() => resolve(p));
        });
    });
}

// An address of its own on loopback (127.0.0.0/8) for each device, on UDP
// 47808: --port takes the UDP ports of the port editor only (47808 to 47812).
async function freeDeviceEndpoint() {
    const byte = (low) => low + Math.floor(Math.random() * (255 - low));
    for (let attempt = 0; attempt < 50; ++attempt) {
        const host = `127.${byte(1)}.${byte(0)}.${byte(1)}`;
        const free = await new Promise((resolve) => {
            const s = dgram.createSocket("udp4");
            s.once("error", () => { s.close(); resolve(false); });
            s.bind(47808, host, () => s.close(() => resolve(true)));
        });
        if (free)
            return { host, port: 47808 };
    }
    throw new Error("no free loopback address for a device");
}

// The OPC UA server of tests/interop/opcua; resolves once it listens.
function startUaServer(args = []) {
    return new Promise((resolve, reject) => {
        const child = spawn(process.execPath, [UA_SERVER, ...args], { stdio: ["ignore", "pipe", "inherit"] });
        let out = "";
        child.stdout.on("data", (d) => {
            out += d;
            const m = /PORT (\d+)/.exec(out);
            if (m && !child.port) {
                child.port = Number(m[1]);
                child.url = `opc.tcp://127.0.0.1:${child.port}`;
                resolve(child);
            }
        });
        child.once("exit", (code) => reject(new Error(`OPC UA server exited (${code})`)));
    });
}

function stopProcess(child, signal = "SIGTERM") {
    return new Promise((resolve) => {
        if (!child || child.exitCode !== null || child.signalCode !== null)
            return resolve(child ? child.exitCode : null);
        child.once("exit", (code) => resolve(code));
        child.kill(signal);
    });
}

// A program directory of its own, registered, with the given device port.
class ProgramHome {
    constructor() {
        this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "pontyx-e2e-"));
        fs.mkdirSync(path.join(this.dir, "run"), { mode: 0o700 });
        this.env = {
            ...process.env,
            PONTYX_HOME: this.dir,
            XDG_CONFIG_HOME: this.dir,
            XDG_RUNTIME_DIR: path.join(this.dir, "run"),
        };
        delete this.env.NOTIFY_SOCKET;
        delete this.env.DISPLAY;
        delete this.env.WAYLAND_DISPLAY;
        fs.writeFileSync(path.join(this.dir, "Pontyx.config"),
            '<?xml version="1.0"?><log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">' +
            '<appender name="file" class="org.apache.log4j.FileAppender"><param name="File" value="pontyx.log"/>' +
            '<layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%p %m%n"/></layout>' +
            '</appender><root><priority value="info"/><appender-ref ref="file"/></root></log4j:configuration>');
    }
    file(name) { return path.join(this.dir, name); }
    // Runs pontyx to completion; returns { status, stdout, stderr }.
    run(args, extraEnv = {}) {
        const r = spawnSync(PONTYX, args, { cwd: this.dir, env: { ...this.env, ...extraEnv }, encoding: "utf8",
                                            timeout: 60000 });
        return { status: r.status, stdout: r.stdout || "", stderr: r.stderr || "" };
    }
    setup(device, deviceInstance, extra = []) {
        let r = this.run(["-RegServer"]);
        assert.strictEqual(r.status, 0, "RegServer: " + r.stderr);
        r = this.run(["--device-instance", String(deviceInstance), "--device-name", "E2E Gateway",
                      "--port", `TYPE=BACNETIP;NETWORK=1;UDPPORT=${device.port};IPADDRESS=${device.host};`,
                      "--refresh-rate", "500", "--document", this.file("OPC_Tags.csv"), ...extra]);
        assert.strictEqual(r.status, 0, "configuration: " + r.stdout + r.stderr);
    }
    writeDocument(rows) {
        const lines = ["OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME", ...rows.map((r) => r.join(","))];
        fs.writeFileSync(this.file("OPC_Tags.csv"), lines.join("\r\n") + "\r\n");
    }
    // The gateway in the foreground; resolves once it reports its start.
    startGateway(extraEnv = {}) {
        return new Promise((resolve, reject) => {
            const child = spawn(PONTYX, [], { cwd: this.dir, env: { ...this.env, ...extraEnv },
                                              stdio: ["ignore", "pipe", "pipe"] });
            child.output = "";
            const onData = (d) => {
                child.output += d;
                if (!child.started && /Gateway started/.test(child.output)) {
                    child.started = true;
                    resolve(child);
                }
            };
            child.stdout.on("data", onData);
            child.stderr.on("data", onData);
            child.once("exit", (code, signal) => {
                if (!child.started)
                    reject(new Error(`pontyx exited (${code} ${signal}): ${child.output}`));
            });
        });
    }
    log() { return fs.existsSync(this.file("pontyx.log")) ? fs.readFileSync(this.file("pontyx.log"), "utf8") : ""; }
    remove() { fs.rmSync(this.dir, { recursive: true, force: true }); }
}

// A BACnet client bound to loopback, talking to one device.
class Peer {
    constructor(device, clientPort) {
        this.address = { address: `${device.host}:${device.port}` };
        this.client = new bacnet.default({ port: clientPort, interface: "127.0.0.1", apduTimeout: 1500 });
        this.client.on("error", () => {});
    }
    async read(type, instance, property) {
        const r = await this.client.readProperty(this.address, { type, instance }, property);
        return r.values.map((v) => v.value);
    }
    async value(type, instance) { return (await this.read(type, instance, 85))[0]; }
    async reliability(type, instance) { return (await this.read(type, instance, 103))[0]; }
    async fault(type, instance) {
        const flags = (await this.read(type, instance, 111))[0];
        return ((flags.value[0] >> 1) & 1) === 1;
    }
    write(type, instance, tag, value) {
        return this.client.writeProperty(this.address, { type, instance }, 85, [{ type: tag, value }], {});
    }
    close() { this.client.close(); }
}

// A short-lived OPC UA session for driving and checking the server's values.
async function uaSession(url) {
    const opcua = require("node-opcua");
    const client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 3 } });
    await client.connect(url);
    const session = await client.createSession();
    const ns = (await session.readNamespaceArray()).indexOf("urn:pontyx:test");
    const node = (id) => `ns=${ns};s=${id}`;
    return {
        async write(id, dataType, value) {
            const code = await session.write({ nodeId: node(id), attributeId: opcua.AttributeIds.Value,
                                               value: { value: { dataType, value } } });
            assert.ok(code.isGood(), `UA write of ${id}: ${code.toString()}`);
        },
        async read(id) { return (await session.read({ nodeId: node(id), attributeId: opcua.AttributeIds.Value })).value; },
        async close() { await session.close(); await client.disconnect(); },
    };
}

// One program home with a free device port and a BACnet peer on it.  body gets
// { home, device, peer, gateway, cleanup }: set gateway to the running
// process, push further cleanup steps.  On failure the log's tail is printed;
// the peer, gateway, cleanup steps (last first) and home always go.
async function withDevice(body) {
    const home = new ProgramHome();
    const device = await freeDeviceEndpoint();
    const ctx = { home, device, peer: new Peer(device, await freeUdpPort()), gateway: null, cleanup: [] };
    try {
        await body(ctx);
    } catch (e) {
        console.error(home.log().slice(-4000));
        throw e;
    } finally {
        ctx.peer.close();
        await stopProcess(ctx.gateway, "SIGKILL");
        for (const step of ctx.cleanup.reverse())
            await step();
        home.remove();
    }
}

// Runs a test's main; a failure sets the exit code.
function runMain(main) {
    main().catch((e) => {
        console.error(e.stack || e);
        process.exitCode = 1;
    });
}

module.exports = { PONTYX, NS, sleep, waitFor, freeUdpPort, freeDeviceEndpoint, startUaServer, stopProcess, ProgramHome, Peer, uaSession,
                   withDevice, runMain, bacnet,
                   // Loaded on first use: it takes seconds, and tests without an OPC UA session never need it.
                   get opcua() { return require("node-opcua"); } };
