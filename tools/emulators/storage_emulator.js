// Starts the Cloud Storage for Firebase emulator of the pinned firebase-tools package on
// 127.0.0.1, without the package's CLI and without its rules runtime.
// Usage: node storage_emulator.js [--port N] [--project ID] [--data-dir DIR] [--import DIR]
// Prints "listening on http://127.0.0.1:PORT" once it accepts requests; port 0 (the default)
// lets the system choose a free one. Stops on SIGTERM or SIGINT.
// --import DIR: starts with the buckets and objects of an export (the emulator's own format,
// as export_state.js writes it through POST /internal/export).
//
// The emulator normally evaluates security rules in a Java runtime that the CLI downloads;
// there is no download here. Its rules manager is replaced by one whose ruleset refuses every
// request that rules would decide. What still works is what the report service needs:
// admin requests ("Authorization: Bearer owner", which the emulator lets through before any
// rule), the Cloud Storage JSON API (the emulator serves it with admin rights), and downloads
// that carry one of the object's download tokens (checked before any rule).
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { argument, serve } = require("./launcher");

const port = Number(argument("--port", "0"));
const projectId = argument("--project", "demo-wh");
// Uploaded bytes live here; a private folder keeps parallel emulators apart. It is made only
// when none is given, so a given one leaves no empty folder behind.
const givenDataDir = argument("--data-dir", "");
const importDir = argument("--import", "");
const dataDir = path.resolve(
  givenDataDir || fs.mkdtempSync(path.join(os.tmpdir(), "wh-storage-emulator-")),
);
fs.mkdirSync(dataDir, { recursive: true });

const storageLib = path.join(
  __dirname,
  "node_modules",
  "firebase-tools",
  "lib",
  "emulator",
  "storage",
);
const { StorageEmulator } = require(path.join(storageLib, "index"));
const { createApp } = require(path.join(storageLib, "server"));
const { EmulatorRegistry } = require(path.join(storageLib, "..", "registry"));
const { EmulatorLogger } = require(path.join(storageLib, "..", "emulatorLogger"));

// The package's logger writes nowhere without the CLI: warnings and errors go to stderr.
const packageLog = EmulatorLogger.prototype.log;
EmulatorLogger.prototype.log = function (type, text, data) {
  if (type === "WARN" || type === "ERROR") process.stderr.write(`storage emulator: ${text}\n`);
  return packageLog.call(this, type, text, data);
};

const NO_ISSUES = { errors: [], warnings: [], all: [], exist: () => false };

// Stands in for a compiled ruleset: nothing is allowed by rules.
const DENY_ALL_RULESET = {
  verify: async () => ({ permitted: false, issues: NO_ISSUES }),
};

const DENY_ALL_RULES_MANAGER = {
  start: async () => NO_ISSUES,
  stop: async () => {},
  getRuleset: () => DENY_ALL_RULESET,
};

class OfflineStorageEmulator extends StorageEmulator {
  createRulesManager() {
    return DENY_ALL_RULES_MANAGER;
  }
  async replaceRules() {
    return { errors: ["rules cannot be evaluated without the rules runtime"], warnings: [] };
  }
  getPersistenceTmpDir() {
    return path.join(dataDir, "blobs");
  }
}

const emulator = new OfflineStorageEmulator({ projectId, host: "127.0.0.1", port });
if (importDir && !fs.existsSync(path.join(importDir, "buckets.json"))) {
  process.stderr.write(`storage emulator: ${importDir} holds no export (buckets.json)\n`);
  process.exit(1);
}

serve("storage emulator", createApp(projectId, emulator), port, {
  onListening: (actual) => {
    // Bucket records name the emulator's address, which the package finds in its registry.
    emulator.args.port = actual;
    EmulatorRegistry.set(emulator.getName(), emulator);
    // Imported bucket records name the emulator's address too: after the registry knows it.
    if (importDir) emulator.storageLayer.import(path.resolve(importDir), { initiatedBy: "start" });
  },
  onStopped: () => fs.rmSync(dataDir, { recursive: true, force: true }),
});
