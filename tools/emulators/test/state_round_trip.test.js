// The emulators' state survives a stop: what export_state.js saves from running emulators, the
// next start (auth and storage launchers' --import, the Firestore emulator's
// --seed_from_export) holds again, and a failed export leaves the previous state untouched.
// Run: node --test tools/emulators/test/
"use strict";
const { test } = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const { PROJECT, OWNER, skip, launch, launchFirestore, stop, stopAll, request, exportState } =
  require("../test_support/emulators");

test.after(stopAll);

test("accounts, documents and objects come back after an export and a restart", { skip }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "wh-state-test-"));
  try {
    const state = path.join(work, "state");
    // First run: one account, one document, one object with a download token.
    let auth = await launch("auth_emulator.js", ["--project", PROJECT]);
    let storage = await launch("storage_emulator.js", ["--project", PROJECT, "--data-dir", path.join(work, "s1")]);
    let firestore = await launchFirestore([]);
    const accountsUrl = (host) => `http://${host}/identitytoolkit.googleapis.com/v1/projects/${PROJECT}/accounts`;
    let answer = await request(
      "POST",
      accountsUrl(auth.host),
      JSON.stringify({ localId: "kept-uid", email: "kept@school.example", password: "kept-pass-1" }),
    );
    assert.strictEqual(answer.status, 200, answer.text);
    const docUrl = (host) =>
      `http://${host}/v1/projects/${PROJECT}/databases/(default)/documents/schools/kept-school`;
    answer = await request("PATCH", docUrl(firestore.host), JSON.stringify({ fields: { name: { stringValue: "Kept 保留" } } }));
    assert.strictEqual(answer.status, 200, answer.text);
    const bucket = `${PROJECT}.appspot.com`;
    answer = await request(
      "POST",
      `http://${storage.host}/v0/b/${bucket}/o?name=photos%2Fp1.jpg`,
      "photo-bytes",
      { Authorization: "Bearer owner", "Content-Type": "image/jpeg" },
    );
    assert.strictEqual(answer.status, 200, answer.text);
    const token = JSON.parse(answer.text).downloadTokens;
    assert.ok(token, answer.text);

    let result = await exportState(state, { auth: auth.host, firestore: firestore.host, storage: storage.host });
    assert.strictEqual(result.code, 0, result.err);
    assert.ok(fs.existsSync(path.join(state, "complete")));
    await Promise.all([stop(auth.child), stop(storage.child), stop(firestore.child)]);

    // Second run, from the export.
    const metadataDir = path.join(state, "firestore_export");
    const metadata = fs.readdirSync(metadataDir).find((n) => n.endsWith(".overall_export_metadata"));
    auth = await launch("auth_emulator.js", ["--project", PROJECT, "--import", path.join(state, "auth")]);
    storage = await launch("storage_emulator.js", [
      "--project",
      PROJECT,
      "--data-dir",
      path.join(work, "s2"),
      "--import",
      path.join(state, "storage"),
    ]);
    firestore = await launchFirestore(["--seed_from_export", path.join(metadataDir, metadata)]);

    // The account signs in with its password.
    answer = await request(
      "POST",
      `http://${auth.host}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=any`,
      JSON.stringify({ email: "kept@school.example", password: "kept-pass-1", returnSecureToken: true }),
      { "Content-Type": "application/json" },
    );
    assert.strictEqual(answer.status, 200, answer.text);
    assert.strictEqual(JSON.parse(answer.text).localId, "kept-uid");
    answer = await request("GET", docUrl(firestore.host));
    assert.strictEqual(answer.status, 200, answer.text);
    assert.strictEqual(JSON.parse(answer.text).fields.name.stringValue, "Kept 保留");
    // The old download address (token) still gives the bytes.
    answer = await request(
      "GET",
      `http://${storage.host}/v0/b/${bucket}/o/photos%2Fp1.jpg?alt=media&token=${token}`,
      undefined,
      {},
    );
    assert.strictEqual(answer.status, 200, answer.text);
    assert.strictEqual(answer.text, "photo-bytes");

    // An export that cannot finish (the storage emulator is gone) keeps the saved state.
    const before = fs.readFileSync(path.join(state, "auth", "accounts.json"), "utf8");
    await stop(storage.child);
    result = await exportState(state, { auth: auth.host, firestore: firestore.host, storage: storage.host });
    assert.notStrictEqual(result.code, 0);
    assert.match(result.err, /export_state: /);
    assert.strictEqual(fs.readFileSync(path.join(state, "auth", "accounts.json"), "utf8"), before);
    assert.ok(fs.existsSync(path.join(state, "complete")));
    assert.ok(!fs.existsSync(`${state}.new`));
    await Promise.all([stop(auth.child), stop(firestore.child)]);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
