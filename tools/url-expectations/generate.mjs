// Computes the expected results of the URL parser's conformance table with
// Node.js's global URL class (a WHATWG URL implementation) and writes them
// to tests/url/data/url_expectations.json.
//
//   node tools/url-expectations/generate.mjs
//
// Run it again after editing inputs.mjs and commit both files. Cases where
// the current URL Standard and Node.js 20 part ways carry an `expect` in
// inputs.mjs; that value is written instead, with its reason.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cases } from './inputs.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = join(root, 'tests', 'url', 'data', 'url_expectations.json');

const fields = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
                'pathname', 'search', 'hash', 'origin'];

function computed(input, base) {
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const result = {};
  for (const field of fields) result[field] = url[field];
  return result;
}

const rows = [];
const seen = new Set();
for (const c of cases) {
  const key = JSON.stringify([c.input, c.base]);
  if (seen.has(key)) {
    console.warn(`skipped duplicate case ${key}`);
    continue;
  }
  seen.add(key);
  const row = { input: c.input };
  if (c.base !== undefined) row.base = c.base;
  const node = computed(c.input, c.base);
  if (c.expect !== undefined) {
    row.note = c.note;
    row.node = node;
    if (c.expect === 'failure') {
      row.failure = true;
    } else {
      // A partial override of Node's fields; a full one where Node failed.
      Object.assign(row, node.failure ? {} : node, c.expect);
    }
  } else {
    Object.assign(row, node);
  }
  rows.push(row);
}
// One case a line keeps the file readable and its diffs small.
writeFileSync(out, '[\n' + rows.map((row) => JSON.stringify(row)).join(',\n') + '\n]\n');
console.log(`${rows.length} cases written to ${out}`);
