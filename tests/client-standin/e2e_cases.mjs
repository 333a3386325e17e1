// How the end-to-end scripts over the client's test build run their cases:
// one client goes through a list of named cases in order, each naming the
// cases it builds on; a case whose base failed is skipped, and "--only
// <name>" runs one case after the cases it builds on. Also the page's
// commands as assertions (answered, or refused).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { LIMIT_MS, invoke } from "./standin_client.mjs";

// The cases to run: all of them, or `only` and what it builds on.
export function selectCases(cases, only) {
  if (!only) return cases;
  const byName = new Map(cases.map((c) => [c.name, c]));
  if (!byName.has(only)) throw new Error(`no case ${only}; the cases: ${[...byName.keys()].join(", ")}`);
  const wanted = new Set();
  const add = (name) => {
    if (wanted.has(name)) return;
    wanted.add(name);
    for (const need of byName.get(name).needs ?? []) add(need);
  };
  add(only);
  return cases.filter((c) => wanted.has(c.name));
}

// Registers the cases with node:test. `first` is the case every other one
// needs (it starts the client); `setUp` and `tearDown` run around them all,
// `tearDown` whatever happened.
export function runCases(cases, { only, first, setUp, tearDown }) {
  before(setUp);
  after(tearDown);
  const failed = new Set();
  let started = false;
  for (const entry of selectCases(cases, only)) {
    test(`${entry.name}: ${entry.about ?? "answers as its owner says"}`, async (t) => {
      const blocked = (entry.needs ?? []).filter((need) => failed.has(need));
      if (blocked.length > 0 || (entry.name !== first && !started)) {
        failed.add(entry.name);
        t.skip(`needs ${blocked.join(", ") || first}`);
        return;
      }
      try {
        await entry.run();
        if (entry.name === first) started = true;
      } catch (error) {
        failed.add(entry.name);
        throw error;
      }
    });
  }
}

// The page's commands on `page()` (the page a case opened): `ok` asserts
// the command was answered and gives its value, `rejected` asserts it was
// refused and gives the error.
export function pageCommands(page) {
  return {
    async ok(cmd, args = {}, limit = LIMIT_MS) {
      const reply = await invoke(page(), cmd, args, limit);
      assert.equal(reply.ok, true, `${cmd} was rejected: ${JSON.stringify(reply.error)}`);
      return reply.value;
    },
    async rejected(cmd, args = {}, limit = LIMIT_MS) {
      const reply = await invoke(page(), cmd, args, limit);
      assert.equal(reply.ok, false, `${cmd} resolved: ${JSON.stringify(reply.value)}`);
      return reply.error;
    },
  };
}
