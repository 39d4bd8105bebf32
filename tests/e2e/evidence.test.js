// A failed end-to-end case leaves its evidence: evidence_fixture.js runs as a test file of its own,
// and its failed cases (and its failed set-up) print the tails of the till's log and output and
// the fake cloud's last requests, masked, and keep them with a screenshot in a folder per case;
// its passing case leaves nothing.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), 'evidence_fixture.js');

it('a failed case prints and keeps the till\'s screenshot and log tails and the fake cloud\'s requests', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'till-evidence-out-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // A test run of its own: without the marker of the run this file is in.
  const { NODE_TEST_CONTEXT: _, ...env } = process.env;
  const run = spawnSync(process.execPath, ['--test', '--test-reporter=spec', fixture], { env: { ...env, TILL_EVIDENCE_DIR: dir }, encoding: 'utf8' });
  const out = run.stdout + run.stderr;
  assert.notEqual(run.status, 0, out);
  const kept = path.join(dir, 'evidence_fixture.js');
  assert.deepEqual(readdirSync(kept).sort(), [
    '01-a-shared-till-a-case-that-fails',
    '02-a-shared-till-a-case-with-a-till-of-its-own-that-fails',
    '03-a-set-up-whose-cases-did-not-run',
  ]);
  const files = (name) => readdirSync(path.join(kept, name)).sort();
  assert.deepEqual(files('01-a-shared-till-a-case-that-fails'), ['cloud-1-requests.txt', 'till-1-log.txt', 'till-1-output.txt', 'till-1.png']);
  // The till the case started and stopped itself counts for it, with the shared one.
  assert.deepEqual(files('02-a-shared-till-a-case-with-a-till-of-its-own-that-fails'), [
    'cloud-1-requests.txt', 'till-1-log.txt', 'till-1-output.txt', 'till-1.png', 'till-2-log.txt', 'till-2-output.txt', 'till-2.png',
  ]);
  assert.deepEqual(files('03-a-set-up-whose-cases-did-not-run'), ['till-3-log.txt', 'till-3-output.txt', 'till-3.png']);
  const read = (name, file) => readFileSync(path.join(kept, name, file), 'utf8');
  assert.equal(read('02-a-shared-till-a-case-with-a-till-of-its-own-that-fails', 'till-2.png'), 'png of own');
  assert.equal(read('01-a-shared-till-a-case-that-fails', 'cloud-1-requests.txt'), '07:54:06.250 POST /core/orders/o1/void → 409 {"token":"dvk_***"}\n');
  for (const text of [out, read('01-a-shared-till-a-case-that-fails', 'till-1-output.txt')]) {
    assert.ok(text.includes('guest phone *********22'), text);
    assert.ok(!text.includes('555 11 22') && !text.includes('dvk_abc'), text);
  }
  assert.match(out, /=== evidence of the failure in "a shared till > a case that fails"/);
  assert.match(out, /2026-12-16T07:54:05\.123Z INFO \[net\] shared: heartbeat/);
  assert.match(out, /=== evidence of the failure in "a set-up whose cases did not run"[^]*unpaired: heartbeat/);
  assert.ok(!existsSync(path.join(kept, '01-a-shared-till-a-case-that-passes')));
});
