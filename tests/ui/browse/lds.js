// OPC UA local discovery server for the browse tests.
//
//   node lds.js [--port N]      (default 4840, the discovery port)
//
// Listens on 127.0.0.1 and prints "PORT <n>" once it does.  Servers register
// without message security, as the test servers do.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { OPCUACertificateManager } = require("node-opcua");
const { OPCUADiscoveryServer } = require("node-opcua-server-discovery");

async function main() {
    const i = process.argv.indexOf("--port");
    const port = i > 0 ? Number(process.argv[i + 1]) : 4840;
    const pki = fs.mkdtempSync(path.join(os.tmpdir(), "lds-pki-"));
    process.on("exit", () => fs.rmSync(pki, { recursive: true, force: true }));
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: pki,
        automaticallyAcceptUnknownCertificate: true,
    });
    const server = new OPCUADiscoveryServer({
        port,
        hostname: "127.0.0.1",
        alternateHostname: [],
        serverCertificateManager,
        allowUnsecuredRegistration: true,
        automaticallyAcceptUnknownCertificate: true,
    });
    await server.start();
    process.stdout.write("PORT " + port + "\n");
    const stop = () => server.shutdown().then(() => process.exit(0));
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
}

main().catch((err) => {
    process.stderr.write("discovery server failed: " + (err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
