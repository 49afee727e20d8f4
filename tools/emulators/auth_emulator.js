// Starts the Firebase Authentication emulator of the pinned firebase-tools package on
// 127.0.0.1, without the package's CLI (which checks for updates and fetches news).
// Usage: node auth_emulator.js [--port N] [--project ID] [--import DIR]
// Prints "listening on http://127.0.0.1:PORT" once it accepts requests; port 0 (the default)
// lets the system choose a free one. Stops on SIGTERM or SIGINT.
// --import DIR: starts with the accounts and project settings of an export (accounts.json and
// config.json, as export_state.js writes them); they are loaded before the line is printed.
"use strict";
const fs = require("fs");
const path = require("path");
const { argument, serve } = require("./launcher");

const port = Number(argument("--port", "0"));
const projectId = argument("--project", "demo-wh");
const importDir = argument("--import", "");
const authLib = path.join(__dirname, "node_modules", "firebase-tools", "lib", "emulator", "auth");
const { createApp } = require(path.join(authLib, "server"));
const { SingleProjectMode } = require(path.join(authLib, "index"));

// Loads the export in `importDir` through the emulator's own administration endpoints.
async function importState(actualPort) {
  if (!importDir) return;
  const base = `http://127.0.0.1:${actualPort}`;
  const owner = { Authorization: "Bearer owner", "Content-Type": "application/json" };
  const send = async (method, url, body) => {
    const response = await fetch(base + url, { method, headers: owner, body });
    if (!response.ok) {
      throw new Error(`importing ${importDir}: HTTP ${response.status} ${await response.text()}`);
    }
  };
  const configFile = path.join(importDir, "config.json");
  if (fs.existsSync(configFile)) {
    await send("PATCH", `/emulator/v1/projects/${projectId}/config`, fs.readFileSync(configFile));
  }
  const accountsFile = path.join(importDir, "accounts.json");
  if (fs.existsSync(accountsFile)) {
    const accounts = JSON.parse(fs.readFileSync(accountsFile, "utf8"));
    if (Array.isArray(accounts.users) && accounts.users.length > 0) {
      await send(
        "POST",
        `/identitytoolkit.googleapis.com/v1/projects/${projectId}/accounts:batchCreate`,
        JSON.stringify({ users: accounts.users }),
      );
    }
  }
}

serve("auth emulator", createApp(projectId, SingleProjectMode.NO_WARNING), port, {
  onListening: importState,
});
