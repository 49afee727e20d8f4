// The demo seed leaves a kept school as it is: with --keep-existing, a second seed changes
// nothing that happened in the emulators since (an invitation code used, a demo password
// changed, a teacher added to a class); on empty emulators it writes the school.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert");
const { spawn } = require("node:child_process");
const path = require("node:path");

const { HERE, PROJECT, skip, launch, launchFirestore, stopAll, request } = require(
  "../test_support/emulators",
);

const SEED = path.join(HERE, "..", "demo_school", "demo_school.js");

test.after(stopAll);

function seed(hosts, extra) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [SEED, "--json", "--project", PROJECT, ...extra], {
      stdio: ["ignore", "pipe", "pipe"],
      env: {
        ...process.env,
        FIREBASE_AUTH_EMULATOR_HOST: hosts.auth,
        FIRESTORE_EMULATOR_HOST: hosts.firestore,
      },
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (data) => (out += data));
    child.stderr.on("data", (data) => (err += data));
    child.on("exit", (code) => resolve({ code, out, err }));
  });
}

test("a kept demo school is not seeded again", { skip }, async () => {
  const auth = await launch("auth_emulator.js", ["--project", PROJECT]);
  const firestore = await launchFirestore([]);
  const hosts = { auth: auth.host, firestore: firestore.host };
  const documents = `http://${firestore.host}/v1/projects/${PROJECT}/databases/(default)/documents`;
  const signIn = (password) =>
    request(
      "POST",
      `http://${auth.host}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=any`,
      JSON.stringify({ email: "teacher@demo-school.example", password }),
      { "Content-Type": "application/json" },
    );

  // Empty emulators: the school is written.
  let result = await seed(hosts, ["--keep-existing"]);
  assert.strictEqual(result.code, 0, result.err);
  assert.strictEqual(JSON.parse(result.out).seeded, true);
  assert.strictEqual((await signIn("demo-teacher-pass")).status, 200);

  // What a demo run does meanwhile.
  const code = `${documents}/parent_affiliation_codes/DEMO-BAMBOO-2026`;
  let answer = await request(
    "PATCH",
    `${code}?updateMask.fieldPaths=status`,
    JSON.stringify({ fields: { status: { stringValue: "used" } } }),
  );
  assert.strictEqual(answer.status, 200, answer.text);
  const bamboo = `${documents}/schools/demo-school/classes/bamboo`;
  answer = await request(
    "PATCH",
    `${bamboo}?updateMask.fieldPaths=class_teacher_ids`,
    JSON.stringify({
      fields: {
        class_teacher_ids: {
          arrayValue: { values: [{ stringValue: "demo-admin" }, { stringValue: "new-teacher" }] },
        },
      },
    }),
  );
  assert.strictEqual(answer.status, 200, answer.text);
  answer = await request(
    "POST",
    `http://${auth.host}/identitytoolkit.googleapis.com/v1/projects/${PROJECT}/accounts:update`,
    JSON.stringify({ localId: "demo-teacher", password: "changed-by-the-teacher" }),
  );
  assert.strictEqual(answer.status, 200, answer.text);

  // The next run's seed keeps all of it.
  result = await seed(hosts, ["--keep-existing"]);
  assert.strictEqual(result.code, 0, result.err);
  assert.strictEqual(JSON.parse(result.out).seeded, false);
  answer = await request("GET", code);
  assert.strictEqual(JSON.parse(answer.text).fields.status.stringValue, "used");
  answer = await request("GET", bamboo);
  const teachers = JSON.parse(answer.text).fields.class_teacher_ids.arrayValue.values.map(
    (v) => v.stringValue,
  );
  assert.deepStrictEqual(teachers, ["demo-admin", "new-teacher"]);
  assert.strictEqual((await signIn("changed-by-the-teacher")).status, 200);
});
