// Starts the Firebase Authentication emulator of the pinned firebase-tools package on
// 127.0.0.1, without the package's CLI (which checks for updates and fetches news).
// Usage: node auth_emulator.js [--port N] [--project ID]
// Prints "listening on http://127.0.0.1:PORT" once it accepts requests; port 0 (the default)
// lets the system choose a free one. Stops on SIGTERM or SIGINT.
"use strict";
const path = require("path");
const { argument, serve } = require("./launcher");

const port = Number(argument("--port", "0"));
const projectId = argument("--project", "demo-wh");
const authLib = path.join(__dirname, "node_modules", "firebase-tools", "lib", "emulator", "auth");
const { createApp } = require(path.join(authLib, "server"));
const { SingleProjectMode } = require(path.join(authLib, "index"));

serve("auth emulator", createApp(projectId, SingleProjectMode.NO_WARNING), port);
