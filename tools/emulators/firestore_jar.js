// Finds, or fetches, the Cloud Firestore emulator that `make run` and the tests start.
// Usage:
//   node firestore_jar.js find    prints "cp|jar PATH" of the emulator to use and exits 0, or
//                                 exits 1 when there is none. "cp": the Google Cloud CLI's
//                                 installed jar (started by its main class); "jar": the one the
//                                 pinned firebase-tools package downloads (started with -jar).
//   node firestore_jar.js fetch   lets firebase-tools download its emulator into its cache
//                                 (tools/emulators/cache, or FIREBASE_EMULATORS_PATH), then
//                                 checks it; on failure prints what to do instead and exits 1.
//
// A downloaded or hand-placed jar is used only when its size and SHA-256 are the ones the
// pinned firebase-tools package names: a truncated or foreign file is never started.
"use strict";
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");

const CLOUD_CLI_JAR =
  "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar";
const TOOLS = path.join(__dirname, "node_modules", "firebase-tools");
const CACHE = process.env.FIREBASE_EMULATORS_PATH || path.join(__dirname, "cache");

function details() {
  const info = JSON.parse(
    fs.readFileSync(path.join(TOOLS, "lib", "emulator", "downloadableEmulatorInfo.json"), "utf8"),
  );
  return info.firestore;
}

function sha256(file) {
  const hash = crypto.createHash("sha256");
  const fd = fs.openSync(file, "r");
  try {
    const buffer = Buffer.alloc(1 << 20);
    let read;
    while ((read = fs.readSync(fd, buffer, 0, buffer.length, null)) > 0) {
      hash.update(buffer.subarray(0, read));
    }
  } finally {
    fs.closeSync(fd);
  }
  return hash.digest("hex");
}

// The places firebase-tools keeps its download: our cache first, then its own default.
function candidates(info) {
  const name = info.downloadPathRelativeToCacheDir;
  return [path.join(CACHE, name), path.join(os.homedir(), ".cache", "firebase", "emulators", name)];
}

// "" when FILE is the expected jar, else why not.
function problem(file, info) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch (error) {
    return "missing";
  }
  if (stat.size !== info.expectedSize) return `${stat.size} bytes, expected ${info.expectedSize}`;
  if (sha256(file) !== info.expectedChecksumSHA256) return "its SHA-256 is not the expected one";
  return "";
}

function find() {
  if (fs.existsSync(CLOUD_CLI_JAR)) return `cp ${CLOUD_CLI_JAR}`;
  if (!fs.existsSync(TOOLS)) return "";
  const info = details();
  for (const file of candidates(info)) {
    if (fs.existsSync(file) && problem(file, info) === "") return `jar ${file}`;
  }
  return "";
}

function instructions(info, reason) {
  const target = candidates(info)[0];
  return [
    `firestore emulator: the download failed (${reason}).`,
    "  Either install the package google-cloud-cli-firestore-emulator from the Google Cloud",
    `  CLI's own apt repository (it provides ${CLOUD_CLI_JAR}),`,
    `  or on a machine with internet download ${info.remoteUrl}`,
    `  (${info.expectedSize} bytes, SHA-256 ${info.expectedChecksumSHA256})`,
    `  and copy it to ${target}; then run scripts/setup again.`,
  ].join("\n");
}

async function fetchJar() {
  const info = details();
  const target = candidates(info)[0];
  // firebase-tools reads its cache folder when its modules load.
  process.env.FIREBASE_EMULATORS_PATH = CACHE;
  process.env.CI = "true";
  const { downloadEmulator } = require(path.join(TOOLS, "lib", "emulator", "download"));
  try {
    await downloadEmulator("firestore");
  } catch (error) {
    process.stderr.write(instructions(info, error.message || String(error)) + "\n");
    return 1;
  }
  const why = problem(target, info);
  if (why !== "") {
    fs.rmSync(target, { force: true });
    process.stderr.write(instructions(info, `the downloaded file is not usable: ${why}`) + "\n");
    return 1;
  }
  process.stdout.write(`jar ${target}\n`);
  return 0;
}

const command = process.argv[2];
if (command === "find") {
  const found = find();
  if (found) process.stdout.write(found + "\n");
  process.exit(found ? 0 : 1);
} else if (command === "fetch") {
  fetchJar().then((code) => process.exit(code));
} else {
  process.stderr.write("usage: node firestore_jar.js find|fetch\n");
  process.exit(2);
}
