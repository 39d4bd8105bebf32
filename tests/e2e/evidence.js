// What a failed end-to-end case leaves behind to name its cause, for every file without code of its
// own: helpers.js watches each till it starts and cloud.js each fake cloud. When a case fails, the
// moment is kept under build/e2e-failures/<file>/<case>/ — a screenshot of each till still
// running, the tail of each till's log and of its output, the fake cloud's last requests with the
// status each got — and the same tails are printed with the case's failure.
//
// A till or cloud that a case stops itself (in its own finally) leaves its state at the stop, and
// it counts for that case. One started by a set-up that failed before any case ran with it (its
// cases cancelled, no case ended while it was up) leaves its state at the stop too, printed when
// the file ends red. Everything printed or kept is masked as the till's log masks its lines:
// device tokens, bearer tokens and long digit runs.
import { afterEach, beforeEach } from 'node:test';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// How much is printed; the kept files hold more.
const PRINTED = { log: 60, output: 25, requests: 25 };
const KEPT = { log: 1000, output: 400, requests: 200 };
// A window that no longer answers must not hold the report up.
const SCREENSHOT_MS = 10_000;

let keepUnder = null;
/** Sets the folder the evidence goes to (build/e2e-failures); helpers.js calls it. */
export function keepEvidenceUnder(dir) {
  keepUnder = dir;
}

const fileName = path.basename(process.argv[1] ?? 'e2e');
// The tills and clouds up now: subject → {kind, label, sawCase}. `sawCase`: a case ended while it
// was up (its cases ran; a failure among them was reported then).
const watched = new Map();
const numbers = { till: 0, cloud: 0 };
let inCase = false;
// Evidence taken at stops: during the current case, and outside any case of subjects no case saw.
let caseStops = [];
const setupStops = [];
let reports = 0;

/** Masks device tokens, bearer tokens and runs of ten or more digits (all but the last two), as
 * the till's log does. */
export function maskText(text) {
  return String(text)
    .replace(/dvk_[A-Za-z0-9_-]*/g, 'dvk_***')
    .replace(/Bearer [^\s"']*/g, 'Bearer ***')
    .replace(/\+?\d(?:[ ()-]{0,2}\d)*/g, (run) => {
      const digits = run.replace(/\D/g, '');
      return digits.length < 10 ? run : '*'.repeat(digits.length - 2) + digits.slice(-2);
    });
}

const tail = (text, lines) => (text == null ? null : text.split('\n').filter((l, i, all) => l !== '' || i < all.length - 1).slice(-lines));

const timeText = (ms) => (ms ? new Date(ms).toISOString().slice(11, 23) : '--:--:--.---');

// One logged request of the fake cloud as a line: arrival (UTC), method, target, status, body.
const requestLine = (r, bodyChars) => {
  const body = r.body ? ` ${r.body.length > bodyChars ? `${r.body.slice(0, bodyChars)}…` : r.body}` : '';
  // No status yet: the answer was still being made (a stream, or a held answer).
  return maskText(`${timeText(r.at)} ${r.method} ${r.target} → ${r.status > 0 ? r.status : '…'}${body}`);
};

const readText = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : null);

const withTimeout = (promise, ms, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms).unref())]);

// What one till shows and wrote: a screenshot when its window still answers, its log, its output.
async function tillEvidence(app, label, { screenshot = true } = {}) {
  const e = { label, kind: 'till' };
  if (screenshot && app.exitCode() === null) {
    try {
      e.screenshot = Buffer.from(await withTimeout(app.driver.takeScreenshot(), SCREENSHOT_MS, 'the screenshot'), 'base64');
    } catch (err) {
      e.screenshotError = String(err?.message ?? err).split('\n')[0];
    }
  }
  try {
    e.log = tail(app.readLog(), KEPT.log);
    e.output = tail(readText(path.join(app.dir, 'app.log')), KEPT.output);
  } catch (err) {
    e.logError = String(err?.message ?? err);
  }
  return e;
}

// The fake cloud's last requests (its control routes left out, as its log leaves them).
async function cloudEvidence(cloud, label) {
  const e = { label, kind: 'cloud' };
  try {
    e.requests = (await withTimeout(cloud.read('/__fake/log'), SCREENSHOT_MS, 'the fake cloud log')).slice(-KEPT.requests);
  } catch (err) {
    e.requestsError = String(err?.message ?? err);
  }
  return e;
}

const evidenceOf = (subject, w, options) => (w.kind === 'till' ? tillEvidence(subject, w.label, options) : cloudEvidence(subject, w.label));

/** Watches a till (an App) or a fake cloud from its start; `kind` is 'till' or 'cloud'. */
export function watch(kind, subject) {
  numbers[kind] += 1;
  watched.set(subject, { kind, label: `${kind} ${numbers[kind]}`, sawCase: false });
}

/** Called as a watched till or cloud stops, while it still answers: keeps its state when it may
 * be needed (stopped by a case, or by a set-up whose cases never ran). */
export async function stopping(subject) {
  const w = watched.get(subject);
  if (!w) return;
  watched.delete(subject);
  if (inCase) caseStops.push(await evidenceOf(subject, w));
  else if (!w.sawCase) setupStops.push(await evidenceOf(subject, w));
}

const slug = (text) =>
  text
    .normalize('NFC')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 80) || 'case';

// Writes the evidence of one failure to its folder and prints it; `title` names the case.
function report(title, evidence) {
  reports += 1;
  const dir = keepUnder ? path.join(keepUnder, fileName, `${String(reports).padStart(2, '0')}-${slug(title)}`) : null;
  if (dir) {
    if (reports === 1) rmSync(path.join(keepUnder, fileName), { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
  }
  const out = [`\n=== evidence of the failure in "${title}"${dir ? ` (kept in ${path.relative(process.cwd(), dir)})` : ''}`];
  for (const e of evidence) {
    const name = e.label.replace(' ', '-');
    if (e.kind === 'till') {
      if (e.screenshot && dir) {
        writeFileSync(path.join(dir, `${name}.png`), e.screenshot);
        out.push(`--- ${e.label}: screenshot ${name}.png`);
      } else if (e.screenshotError) {
        out.push(`--- ${e.label}: no screenshot (${e.screenshotError})`);
      }
      if (e.logError) out.push(`--- ${e.label}: its log could not be read (${e.logError})`);
      for (const [part, lines, shown] of [
        ['log', e.log, PRINTED.log],
        ['output', e.output?.map(maskText), PRINTED.output],
      ]) {
        if (!lines || lines.length === 0) continue;
        if (dir) writeFileSync(path.join(dir, `${name}-${part}.txt`), `${lines.join('\n')}\n`);
        out.push(`--- ${e.label}: its ${part}, last ${Math.min(shown, lines.length)} of the lines kept`, ...lines.slice(-shown).map((l) => `  ${l}`));
      }
    } else {
      if (e.requestsError) out.push(`--- ${e.label}: its requests could not be read (${e.requestsError})`);
      if (!e.requests) continue;
      if (dir) writeFileSync(path.join(dir, `${name}-requests.txt`), `${e.requests.map((r) => requestLine(r, 2000)).join('\n')}\n`);
      out.push(
        `--- ${e.label}: its last ${Math.min(PRINTED.requests, e.requests.length)} requests (UTC)`,
        ...e.requests.slice(-PRINTED.requests).map((r) => `  ${requestLine(r, 160)}`),
      );
    }
  }
  out.push(`=== end of the evidence of "${title}"\n`);
  process.stderr.write(`${out.join('\n')}\n`);
}

// Only a test file gets the hooks: a bench or a campaign that uses the helpers stays a plain script
// (the hooks would start a test run of its own in it).
const underTest = process.env.NODE_TEST_CONTEXT !== undefined || /\.test\.[cm]?js$/.test(process.argv[1] ?? '');

if (underTest) {
  beforeEach(() => {
    inCase = true;
    caseStops = [];
  });
  afterEach(afterCase);
  process.on('exit', afterFile);
}

async function afterCase(t) {
  inCase = false;
  const stopped = caseStops;
  caseStops = [];
  const up = [...watched];
  for (const [, w] of up) w.sawCase = true;
  if (t.passed !== false) return;
  const evidence = [...stopped];
  // Tills first: their screenshots are of the moment.
  for (const [subject, w] of up.filter(([, x]) => x.kind === 'till')) evidence.push(await evidenceOf(subject, w));
  for (const [subject, w] of up.filter(([, x]) => x.kind === 'cloud')) evidence.push(await evidenceOf(subject, w));
  try {
    report(t.fullName ?? t.name, evidence);
  } catch (err) {
    process.stderr.write(`the evidence of "${t.name}" could not be kept: ${err?.stack ?? err}\n`);
  }
}

// A set-up that failed: its cases never ran, so no case reported it. The file ends red.
function afterFile(code) {
  if (code === 0 || setupStops.length === 0) return;
  try {
    report('a set-up whose cases did not run', setupStops);
  } catch (err) {
    process.stderr.write(`the evidence of the set-up could not be kept: ${err?.stack ?? err}\n`);
  }
}
