// The release build of the page carries no test page and no test hooks: it is built into a
// temporary folder the way a build without tests builds it, and its files are searched.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

test('the release build has the page document and no gallery', () => {
  const out = mkdtempSync(path.join(tmpdir(), 'till-release-'));
  try {
    execFileSync('npx', ['vite', 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'], { cwd: web, stdio: 'pipe' });
    const files = readdirSync(out, { recursive: true }).map(String);
    assert.ok(files.includes('index.html'));
    assert.deepEqual(files.filter((f) => /kit|gallery/i.test(f)), []);
    for (const f of files.filter((f) => f.endsWith('.js'))) {
      const text = readFileSync(path.join(out, f), 'utf8');
      for (const marker of ['__kit', 'throwLater', 'gallery-switches']) assert.ok(!text.includes(marker), `${f} holds ${marker}`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
