// REST calls to the local emulators with their owner token (which passes the school
// database's rules): for the tools that seed the demo school and save the emulators' state.
// Only Node.js's own fetch (Node 20) is used.
"use strict";

const OWNER = { Authorization: "Bearer owner", "Content-Type": "application/json" };

// The answer as { status, body (parsed JSON, or null), text }; `body` (a value) is sent as JSON.
async function call(method, url, body) {
  const response = await fetch(url, {
    method,
    headers: OWNER,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch (error) {
    parsed = null;
  }
  return { status: response.status, ok: response.ok, body: parsed, text };
}

// The answer's text; an answer that is not a success throws, naming the call and the status.
async function callOk(method, url, body) {
  const answer = await call(method, url, body);
  if (!answer.ok) {
    throw new Error(`${method} ${url} answered HTTP ${answer.status}: ${answer.text.slice(0, 200)}`);
  }
  return answer.text;
}

module.exports = { call, callOk };
