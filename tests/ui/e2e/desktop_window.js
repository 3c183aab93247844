// The desktop program end to end: pontyx with the demo document in a real
// window on a private Xvfb display, its tag list read through the window's
// probe socket while a BACnet client reads the same objects, then closed
// through File, Exit.
"use strict";
const assert = require("assert");
const fs = require("fs");
const net = require("net");
const path = require("path");
const { spawn } = require("child_process");
const h = require("../../interop/e2e/harness");

const SOURCE = path.join(__dirname, "../../..");
const LIST = "1103";
const TREE = "1104";
const BOILER = ["Halvorn.Simulation.1", "Plant", "Boiler1"];

// Xvfb on the first free display it finds (-displayfd), no TCP.
function startXvfb() {
    return new Promise((resolve, reject) => {
        const child = spawn("Xvfb", ["-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            { stdio: ["ignore", "pipe", "ignore"] });
        let out = "";
        child.stdout.on("data", (d) => {
            out += d;
            const m = /^(\d+)\n/.exec(out);
            if (m && !child.display) {
                child.display = `:${m[1]}`;
                resolve(child);
            }
        });
        child.once("error", reject);
        child.once("exit", (code) => reject(new Error(`Xvfb exited (${code})`)));
    });
}

// The window's probe socket: one request line, the reply's lines up to an empty one.
class Probe {
    static connect(socketPath) {
        return new Promise((resolve, reject) => {
            const socket = net.createConnection(socketPath, () => resolve(new Probe(socket)));
            socket.once("error", reject);
        });
    }
    constructor(socket) {
        this.socket = socket;
        this.buffer = "";
        this.lines = [];
        this.waiting = [];
        socket.setEncoding("utf8");
        socket.on("data", (d) => {
            this.buffer += d;
            let end;
            while ((end = this.buffer.indexOf("\n")) >= 0) {
                const line = this.buffer.slice(0, end);
                this.buffer = this.buffer.slice(end + 1);
                if (line !== "") {
                    this.lines.push(line);
                    continue;
                }
                this.waiting.shift()(this.lines);
                this.lines = [];
            }
        });
    }
    request(...fields) {
        return new Promise((resolve) => {
            this.waiting.push(resolve);
            this.socket.write(fields.join("\t") + "\n");
        });
    }
    // The list's shown rows as { name, type, instance, value }.
    async rows() {
        return (await this.request("rows", LIST)).map((line) => {
            const [name, type, instance, value] = line.split("\t");
            return { name, type: Number(type), instance: Number(instance), value };
        });
    }
    close() { this.socket.end(); }
}

// A value text of the list as a number (binary states as 0 and 1).
function listNumber(text) {
    const named = { active: 1, inactive: 0, true: 1, false: 0, on: 1, off: 0 };
    const key = text.trim().toLowerCase();
    return key in named ? named[key] : Number.parseFloat(key);
}

// The BACnet value agrees with the list read before or after it, or lies between them.
function agrees(before, bacnetValue, after) {
    const a = listNumber(before), c = listNumber(after), b = Number(bacnetValue);
    const near = (x, y) => Math.abs(x - y) <= 1e-3 * Math.max(1, Math.abs(x));
    return near(a, b) || near(c, b) || (Math.min(a, c) <= b && b <= Math.max(a, c));
}

h.runMain(() => h.withDevice(async (ctx) => {
    const { home, device, peer } = ctx;
    const xvfb = await startXvfb();
    ctx.cleanup.push(() => h.stopProcess(xvfb));

    fs.copyFileSync(path.join(SOURCE, "demo/OPC_Tags.csv"), home.file("OPC_Tags.csv"));
    fs.copyFileSync(path.join(SOURCE, "host/defaults/binary_values.txt"), home.file("binary_values.txt"));
    const document = fs.readFileSync(home.file("OPC_Tags.csv"));
    home.setup(device, 9014);

    const probePath = home.file("window.sock");
    const gateway = ctx.gateway = spawn(h.PONTYX, [], {
        cwd: home.dir, env: { ...home.env, DISPLAY: xvfb.display, PONTYX_UI_PROBE: probePath },
        stdio: ["ignore", "pipe", "pipe"] });
    gateway.output = "";
    gateway.stdout.on("data", (d) => { gateway.output += d; });
    gateway.stderr.on("data", (d) => { gateway.output += d; });
    const exited = new Promise((resolve) => gateway.once("exit", (code, signal) => resolve({ code, signal })));

    await h.waitFor("the window's probe socket", () => fs.existsSync(probePath), 20000);
    const probe = await Probe.connect(probePath);
    ctx.cleanup.push(() => probe.close());
    const [state] = await h.waitFor("the main window shown", async () => {
        const reply = await probe.request("window");
        return /^shown 1 /.test(reply[0]) && reply;
    });
    assert.match(state, / title Halvorn BACnet OPC Client$/);
    assert.deepStrictEqual(await probe.request("bogus"), ["ERR unknown request"]);
    assert.deepStrictEqual(await probe.request("menu", "File", "Nothing"), ["ERR no such item"]);

    // The boiler's tags in the list, with live values from the simulation server.
    assert.deepStrictEqual(await probe.request("select", TREE, ...BOILER), ["OK"]);
    const rows = await h.waitFor("values in the list", async () => {
        const shown = await probe.rows();
        return shown.length === 6 && shown.every((r) => !r.value.startsWith("*")) && shown;
    });
    assert.deepStrictEqual(rows.map((r) => r.name),
                           ["Enable", "Pressure", "Running", "Setpoint", "Status", "Temperature"]);

    // Each object read over BACnet agrees with the list around the read.
    for (const row of rows) {
        await h.waitFor(`${row.name} agreeing`, async () => {
            const before = (await probe.rows()).find((r) => r.name === row.name).value;
            const value = await peer.value(row.type, row.instance);
            const after = (await probe.rows()).find((r) => r.name === row.name).value;
            return agrees(before, value, after) || undefined;
        }, 5000, 50);
    }
    // The values are live: the temperature ramps.
    const temperature = async () => (await probe.rows()).find((r) => r.name === "Temperature").value;
    const first = await temperature();
    await h.waitFor("the temperature changing in the list", async () => (await temperature()) !== first, 5000);

    // File, Exit: the window closes, the program ends with 0 and has saved its files.
    assert.deepStrictEqual(await probe.request("menu", "File", "Exit"), ["OK"]);
    let timer;
    const end = await Promise.race([exited, new Promise((resolve) => { timer = setTimeout(resolve, 10000, null); })]);
    clearTimeout(timer);
    assert.ok(end, "pontyx still running after File, Exit:\n" + gateway.output);
    assert.deepStrictEqual(end, { code: 0, signal: null }, gateway.output);
    ctx.gateway = null;
    assert.ok(fs.statSync(home.file("bacnet_objects.dat")).size > 0, "objects file written");
    const user = fs.readFileSync(path.join(home.dir, "pontyx/user.reg"), "utf8");
    for (const key of ["MainFrame", "VSplitter", "HSplitter"])
        assert.ok(user.includes(key), `${key} placement saved:\n${user}`);
    assert.ok(document.equals(fs.readFileSync(home.file("OPC_Tags.csv"))), "tag document kept as it was");
    console.log("desktop window e2e: ok");
}));
