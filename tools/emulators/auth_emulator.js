// Starts the Firebase Authentication emulator of the pinned firebase-tools package on
// 127.0.0.1, without the package's CLI (which checks for updates and fetches news).
// Usage: node auth_emulator.js [--port N] [--project ID]
// Prints "listening on http://127.0.0.1:PORT" once it accepts requests; port 0 (the default)
// lets the system choose a free one. Stops on SIGTERM or SIGINT.
"use strict";
const path = require("path");

function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

const port = Number(argument("--port", "0"));
const projectId = argument("--project", "demo-wh");
const authLib = path.join(__dirname, "node_modules", "firebase-tools", "lib", "emulator", "auth");
const { createApp } = require(path.join(authLib, "server"));
const { SingleProjectMode } = require(path.join(authLib, "index"));

createApp(projectId, SingleProjectMode.NO_WARNING)
  .then((app) => {
    const server = app.listen(port, "127.0.0.1", () => {
      process.stdout.write(`listening on http://127.0.0.1:${server.address().port}\n`);
    });
    server.on("error", (error) => {
      process.stderr.write(`auth emulator: ${error.message}\n`);
      process.exit(1);
    });
    const stop = () => server.close(() => process.exit(0));
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
  })
  .catch((error) => {
    process.stderr.write(`auth emulator: ${error.stack || error}\n`);
    process.exit(1);
  });
