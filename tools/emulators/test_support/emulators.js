// What the emulator tests share: starting the launchers and the Firestore emulator on free
// loopback ports, stopping them, and plain HTTP calls with the emulators' owner token.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const net = require("node:net");

const HERE = path.join(__dirname, "..");
const PROJECT = "demo-wh";
const OWNER = { Authorization: "Bearer owner", "Content-Type": "application/json" };
const RULES = path.join(HERE, "..", "..", "firebase", "firestore.rules");

let firestoreJar = "";
try {
  firestoreJar = execFileSync(process.execPath, [path.join(HERE, "firestore_jar.js"), "find"], {
    encoding: "utf8",
  }).trim();
} catch (error) {
  firestoreJar = "";
}
const skip = !fs.existsSync(path.join(HERE, "node_modules", "firebase-tools"))
  ? "the Firebase emulators are not installed (scripts/setup)"
  : !firestoreJar
    ? "no Cloud Firestore emulator (scripts/setup says how to get one)"
    : false;

// Every process started here, for stopAll().
const started = [];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts a launcher and resolves its host:port once it prints "listening on".
function launch(script, args) {
  const child = spawn(process.execPath, [path.join(HERE, script), "--port", "0", ...args], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, CI: "true", NO_UPDATE_NOTIFIER: "1" },
  });
  started.push(child);
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    child.stdout.on("data", (data) => {
      out += data;
      const match = /listening on http:\/\/(127\.0\.0\.1:\d+)/.exec(out);
      if (match) resolve({ child, host: match[1] });
    });
    child.stderr.on("data", (data) => (err += data));
    child.on("exit", (code) => reject(new Error(`${script} ended with ${code}: ${err}`)));
  });
}

async function launchFirestore(extra) {
  const [kind, jar] = [firestoreJar.slice(0, firestoreJar.indexOf(" ")), firestoreJar.slice(firestoreJar.indexOf(" ") + 1)];
  const port = await freePort();
  const start =
    kind === "cp"
      ? ["-cp", jar, "com.google.cloud.datastore.emulator.firestore.CloudFirestore"]
      : ["-jar", jar];
  const child = spawn(
    "java",
    [
      "-Xms64m",
      "-Xmx512m",
      "-XX:+UseSerialGC",
      ...start,
      "--host",
      "127.0.0.1",
      "--port",
      String(port),
      "--project_id",
      PROJECT,
      "--single_project_mode",
      "true",
      "--rules",
      RULES,
      ...extra,
    ],
    { stdio: "ignore" },
  );
  started.push(child);
  const host = `127.0.0.1:${port}`;
  for (let i = 0; i < 600; i++) {
    try {
      const response = await fetch(`http://${host}/`);
      if (response.ok) return { child, host };
    } catch (error) {
      // not yet listening
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the Firestore emulator did not answer");
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

async function request(method, url, body, headers = OWNER) {
  const response = await fetch(url, { method, headers, body });
  return { status: response.status, text: await response.text() };
}

function exportState(to, hosts) {
  return new Promise((resolve) => {
    const child = spawn(
      process.execPath,
      [
        path.join(HERE, "export_state.js"),
        "--to",
        to,
        "--project",
        PROJECT,
        "--auth",
        hosts.auth,
        "--firestore",
        hosts.firestore,
        "--storage",
        hosts.storage,
      ],
      { stdio: ["ignore", "ignore", "pipe"] },
    );
    let err = "";
    child.stderr.on("data", (data) => (err += data));
    child.on("exit", (code) => resolve({ code, err }));
  });
}

async function stopAll() {
  await Promise.all(started.map(stop));
}

module.exports = { HERE, PROJECT, OWNER, skip, launch, launchFirestore, stop, stopAll, request, exportState };
