// Seeds a demo school into the local Firebase emulators (Authentication and Cloud Firestore),
// for `make run` without real services and for the black-box tests of the application.
//
// Usage: node demo_school.js [--json] [--project ID] [--report-service http://127.0.0.1:PORT]
//                            [--keep-existing]
//        node demo_school.js --families-pages http://127.0.0.1:PORT --date YYYY-MM-DD
// Needs FIREBASE_AUTH_EMULATOR_HOST and FIRESTORE_EMULATOR_HOST (host:port, loopback only).
// With --report-service, the stand-in report service (wrenhollow-devserver) also learns the
// school's classes and their children, as the school's real report service knows them.
// Prints the demo accounts and their passwords (demo values for the local emulators only);
// with --json it prints one JSON object describing everything it wrote instead.
//
// Seeding again is safe: accounts are created or reset to the demo password, documents are
// replaced. With --keep-existing, a school already in the emulators (kept from an earlier run)
// is left as it is: nothing is written to the emulators, so accounts registered, codes used
// and changes made there stay. --families-pages prints the families' page address of each
// demo class for that date, as the stand-in report service at that origin serves it. Only Node.js's own modules are used (fetch of Node 20). It writes with the
// emulators' owner token, which passes the school database's rules (seeding only); the
// application itself reads with each teacher's own token under those rules.
"use strict";

function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

const projectId = argument("--project", "demo-wh");
const asJson = process.argv.includes("--json");
const reportService = argument("--report-service", "");
const keepExisting = process.argv.includes("--keep-existing");
const familiesOrigin = argument("--families-pages", "");

function loopbackHost(variable) {
  const value = (process.env[variable] || "").trim();
  if (!/^(127\.0\.0\.1|localhost|\[::1\]):\d+$/.test(value)) {
    throw new Error(`${variable} must name a loopback emulator (host:port), got "${value}"`);
  }
  return value;
}

const SCHOOL_ID = "demo-school";
const SCHOOL = { name: "Wrenhollow Demo Preschool 鹪鹩谷示范幼儿园", status: "active" };

const CLASSES = [
  {
    id: "sunflower",
    name: "Sunflower Class 向日葵班",
    children: [
      ["sf-01", "王小明 Ming Wang", "male"],
      ["sf-02", "李思琪 Sophie Li", "female"],
      ["sf-03", "张浩然 Henry Zhang", "male"],
      ["sf-04", "陈雨桐 Emma Chen", "female"],
      ["sf-05", "刘子轩 Leo Liu", "male"],
      ["sf-06", "赵欣怡 Chloe Zhao", "female"],
    ],
  },
  {
    id: "bamboo",
    name: "Bamboo Class 竹子班",
    children: [
      ["bb-01", "黄俊杰 Jack Huang", "male"],
      ["bb-02", "周可馨 Grace Zhou", "female"],
      ["bb-03", "吴宇航 Ethan Wu", "male"],
      ["bb-04", "孙梓涵 Mia Sun", "female"],
      ["bb-05", "马一诺 Noah Ma", "male"],
      ["bb-06", "胡诗雨 Lily Hu", "female"],
    ],
  },
];

// Demo passwords: values for the local emulators only, printed on purpose.
const ACCOUNTS = [
  {
    uid: "demo-teacher",
    email: "teacher@demo-school.example",
    password: "demo-teacher-pass",
    first_name: "Anna",
    last_name: "Lin",
    display_name: "Anna Lin 林老师",
    role: "teacher",
    affiliation: { school_ids: [SCHOOL_ID], class_ids: ["sunflower"], child_ids: ["*"] },
    scope: "Sunflower Class only",
  },
  {
    uid: "demo-admin",
    email: "admin@demo-school.example",
    password: "demo-admin-pass",
    first_name: "David",
    last_name: "Zhou",
    display_name: "David Zhou 周园长",
    role: "admin",
    affiliation: { school_ids: [SCHOOL_ID], class_ids: ["*"], child_ids: ["*"] },
    scope: "the whole school",
  },
];

const INVITATION = {
  code: "DEMO-BAMBOO-2026",
  role: "teacher",
  school_ids: [SCHOOL_ID],
  class_ids: ["bamboo"],
  child_ids: ["*"],
  status: "active",
};

// ---- REST helpers ---------------------------------------------------------------------------

const { call } = require("../emulators/owner_rest");

function toValue(plain) {
  if (plain === null || plain === undefined) return { nullValue: null };
  if (typeof plain === "boolean") return { booleanValue: plain };
  if (typeof plain === "number") {
    return Number.isInteger(plain) ? { integerValue: String(plain) } : { doubleValue: plain };
  }
  if (typeof plain === "string") return { stringValue: plain };
  if (Array.isArray(plain)) return { arrayValue: { values: plain.map(toValue) } };
  const fields = {};
  for (const [key, value] of Object.entries(plain)) fields[key] = toValue(value);
  return { mapValue: { fields } };
}

function encodePath(path) {
  return path
    .split("/")
    .filter((segment) => segment.length > 0)
    .map(encodeURIComponent)
    .join("/");
}

async function putDocument(firestore, path, plain) {
  const fields = {};
  for (const [key, value] of Object.entries(plain)) fields[key] = toValue(value);
  const url =
    `http://${firestore}/v1/projects/${projectId}/databases/(default)/documents/` +
    encodePath(path);
  const answer = await call("PATCH", url, { fields });
  if (answer.status !== 200) {
    throw new Error(`writing ${path} failed: HTTP ${answer.status} ${answer.text.slice(0, 200)}`);
  }
}

async function putAccount(auth, account) {
  const base = `http://${auth}/identitytoolkit.googleapis.com/v1/projects/${projectId}`;
  const created = await call("POST", `${base}/accounts`, {
    localId: account.uid,
    email: account.email,
    password: account.password,
    displayName: account.display_name,
  });
  if (created.status !== 200) {
    const message = (created.body && created.body.error && created.body.error.message) || "";
    if (!/DUPLICATE_LOCAL_ID|EMAIL_EXISTS/.test(message)) {
      throw new Error(`creating ${account.email} failed: HTTP ${created.status} ${message}`);
    }
  }
  // Also on a second run: the demo password, the claims, enabled.
  const updated = await call("POST", `${base}/accounts:update`, {
    localId: account.uid,
    email: account.email,
    password: account.password,
    displayName: account.display_name,
    disableUser: false,
    customAttributes: JSON.stringify({ role: account.role, status: "active" }),
  });
  if (updated.status !== 200) {
    throw new Error(`updating ${account.email} failed: HTTP ${updated.status} ${updated.text}`);
  }
}

// ---- seeding --------------------------------------------------------------------------------

// True when the demo school's document is in the emulator already.
async function schoolExists(firestore) {
  const url =
    `http://${firestore}/v1/projects/${projectId}/databases/(default)/documents/` +
    encodePath(`schools/${SCHOOL_ID}`);
  const answer = await call("GET", url);
  if (answer.status === 200) return true;
  if (answer.status === 404) return false;
  throw new Error(`reading the school failed: HTTP ${answer.status} ${answer.text.slice(0, 200)}`);
}

// Resolves true when it wrote the school, false when it kept an existing one.
async function seed() {
  const auth = loopbackHost("FIREBASE_AUTH_EMULATOR_HOST");
  const firestore = loopbackHost("FIRESTORE_EMULATOR_HOST");
  if (keepExisting && (await schoolExists(firestore))) return false;

  await putDocument(firestore, `schools/${SCHOOL_ID}`, SCHOOL);
  for (const cls of CLASSES) {
    const teachers = ACCOUNTS.filter((a) => a.affiliation.class_ids.includes(cls.id)).map(
      (a) => a.uid,
    );
    await putDocument(firestore, `schools/${SCHOOL_ID}/classes/${cls.id}`, {
      name: cls.name,
      status: "active",
      class_teacher_ids: teachers,
    });
    for (const [id, name, gender] of cls.children) {
      await putDocument(firestore, `schools/${SCHOOL_ID}/classes/${cls.id}/children/${id}`, {
        name,
        gender,
        status: "active",
      });
    }
  }
  for (const account of ACCOUNTS) {
    await putAccount(auth, account);
    await putDocument(firestore, `user_profiles/${account.uid}`, {
      uid: account.uid,
      role: account.role,
      status: "active",
      first_name: account.first_name,
      last_name: account.last_name,
      display_name: account.display_name,
      email: account.email,
    });
    await putDocument(firestore, `user_affiliations/${account.uid}`, {
      uid: account.uid,
      email: account.email,
      ...account.affiliation,
    });
  }
  const { code, ...grant } = INVITATION;
  await putDocument(firestore, `parent_affiliation_codes/${code}`, grant);
  return true;
}

// The stand-in report service's seed: its classes and, per "school|class", the roster.
async function seedReportService(origin) {
  loopbackOrigin("--report-service", origin);
  const classes = CLASSES.map((cls) => ({ id: cls.id, schoolId: SCHOOL_ID, name: cls.name }));
  const rosters = {};
  for (const cls of CLASSES) {
    rosters[`${SCHOOL_ID}|${cls.id}`] = cls.children.map(([id, name, gender]) => ({ id, name, gender }));
  }
  const response = await fetch(`${origin}/_control/report/seed`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ classes, rosters }),
  });
  if (!response.ok) {
    throw new Error(`the report service refused the demo seed: HTTP ${response.status}`);
  }
}

function describe() {
  return {
    project_id: projectId,
    school: { id: SCHOOL_ID, ...SCHOOL },
    classes: CLASSES.map((cls) => ({
      id: cls.id,
      name: cls.name,
      children: cls.children.map(([id, name, gender]) => ({ id, name, gender })),
    })),
    accounts: ACCOUNTS.map(({ affiliation, ...account }) => account),
    invitation_code: INVITATION.code,
  };
}

function loopbackOrigin(name, origin) {
  if (!/^http:\/\/(127\.0\.0\.1|localhost|\[::1\]):\d+$/.test(origin)) {
    throw new Error(`${name} must be a loopback http origin, got "${origin}"`);
  }
  return origin;
}

// The stand-in report service's families' page of each class on `date`.
function familiesPages(origin, date) {
  loopbackOrigin("--families-pages", origin);
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw new Error(`--date must be YYYY-MM-DD, got "${date}"`);
  return CLASSES.map((cls) => ({
    class: cls.name,
    url: `${origin}/families/${encodeURIComponent(SCHOOL_ID)}/${encodeURIComponent(cls.id)}/${date}`,
  }));
}

function printAccounts(written) {
  const lines = [
    "Demo school (local stand-in, nothing real): " + SCHOOL.name +
      (written ? "" : " (kept from the last run)"),
    "  classes: " + CLASSES.map((c) => `${c.name} (${c.children.length} children)`).join(", "),
    "  accounts:",
  ];
  for (const a of ACCOUNTS) {
    lines.push(`    ${a.role.padEnd(8)} ${a.email.padEnd(30)} password: ${a.password}  (${a.scope})`);
  }
  lines.push(
    written
      ? `  unused invitation code (teacher, Bamboo Class): ${INVITATION.code}`
      : `  invitation code (teacher, Bamboo Class): ${INVITATION.code} (used once a teacher registered with it)`,
  );
  process.stdout.write(lines.join("\n") + "\n");
}

async function main() {
  if (familiesOrigin) {
    const pages = familiesPages(familiesOrigin, argument("--date", ""));
    for (const page of pages) process.stdout.write(`  ${page.class}: ${page.url}\n`);
    return;
  }
  const written = await seed();
  if (reportService) await seedReportService(reportService);
  if (asJson) process.stdout.write(JSON.stringify({ ...describe(), seeded: written }) + "\n");
  else printAccounts(written);
}

main().catch((error) => {
  process.stderr.write(`demo_school: ${error.message || error}\n`);
  process.exit(1);
});
