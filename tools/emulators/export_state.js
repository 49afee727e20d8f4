// Saves what the running emulators hold, so that the next start can begin from it (the demo
// school of `make run` remembers its accounts, documents and photos between runs).
// Usage: node export_state.js --to DIR --project ID --auth HOST:PORT --firestore HOST:PORT
//                             --storage HOST:PORT
// DIR then holds (each part in the emulators' own export format):
//   auth/accounts.json, auth/config.json         the Authentication emulator's accounts
//   firestore_export/*.overall_export_metadata   the Cloud Firestore emulator's export
//   storage/                                     the Cloud Storage emulator's objects
//   complete                                     written last
// The export is written beside DIR and put in its place only once every part is there, so a
// failed export leaves the previous state as it was. Only loopback emulators are accepted.
"use strict";
const fs = require("fs");
const path = require("path");
const { argument } = require("./launcher");
const { callOk: call } = require("./owner_rest");

function loopback(name) {
  const value = argument(name, "");
  if (!/^(127\.0\.0\.1|localhost|\[::1\]):\d+$/.test(value)) {
    throw new Error(`${name} must name a loopback emulator (host:port), got "${value}"`);
  }
  return value;
}

async function exportAuth(auth, projectId, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const base = `http://${auth}`;
  const accounts = await call(
    "GET",
    `${base}/identitytoolkit.googleapis.com/v1/projects/${projectId}/accounts:batchGet?maxResults=-1`,
  );
  JSON.parse(accounts);
  fs.writeFileSync(path.join(dir, "accounts.json"), accounts, { mode: 0o600 });
  const config = await call("GET", `${base}/emulator/v1/projects/${projectId}/config`);
  fs.writeFileSync(path.join(dir, "config.json"), config, { mode: 0o600 });
}

async function exportFirestore(firestore, projectId, dir) {
  await call("POST", `http://${firestore}/emulator/v1/projects/${projectId}:export`, {
    database: `projects/${projectId}/databases/(default)`,
    export_directory: dir,
    export_name: "firestore_export",
  });
  const exported = path.join(dir, "firestore_export");
  const metadata = fs.existsSync(exported)
    ? fs.readdirSync(exported).filter((name) => name.endsWith(".overall_export_metadata"))
    : [];
  if (metadata.length === 0) throw new Error("the Firestore emulator wrote no export");
}

async function exportStorage(storage, dir) {
  fs.mkdirSync(dir, { recursive: true });
  await call("POST", `http://${storage}/internal/export`, { path: dir, initiatedBy: "exit" });
}

async function main() {
  const target = path.resolve(argument("--to", ""));
  if (!argument("--to", "")) throw new Error("--to DIR is missing");
  const projectId = argument("--project", "demo-wh");
  const hosts = {
    auth: loopback("--auth"),
    firestore: loopback("--firestore"),
    storage: loopback("--storage"),
  };
  const fresh = `${target}.new`;
  const old = `${target}.old`;
  fs.rmSync(fresh, { recursive: true, force: true });
  fs.mkdirSync(fresh, { recursive: true, mode: 0o700 });
  try {
    await exportAuth(hosts.auth, projectId, path.join(fresh, "auth"));
    await exportFirestore(hosts.firestore, projectId, fresh);
    await exportStorage(hosts.storage, path.join(fresh, "storage"));
    fs.writeFileSync(path.join(fresh, "complete"), new Date().toISOString() + "\n");
  } catch (error) {
    fs.rmSync(fresh, { recursive: true, force: true });
    throw error;
  }
  fs.rmSync(old, { recursive: true, force: true });
  if (fs.existsSync(target)) fs.renameSync(target, old);
  fs.renameSync(fresh, target);
  fs.rmSync(old, { recursive: true, force: true });
}

main().catch((error) => {
  process.stderr.write(`export_state: ${error.message || error}\n`);
  process.exit(1);
});
