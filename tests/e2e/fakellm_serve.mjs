// Runs fakellm on a script for a test: a fixture file or a script object. Resolves with its port
// and `recorded(n)`, which waits until fakellm has printed `n` requests (it prints each as it
// arrives, maybe after the client already has its answer). The process ends with the test file.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fakellm = process.env.FAKELLM ?? path.join(root, 'build/src/cmd/fakellm/fakellm');

export async function serveFakellm(script) {
  let file = script;
  if (typeof script !== 'string') {
    // A folder per call: `after` inside a test runs when that test ends, so a
    // folder shared across tests would be gone for the next one.
    const work = mkdtempSync(path.join(tmpdir(), 'orlune-llm-'));
    after(() => rmSync(work, { recursive: true, force: true }));
    file = path.join(work, 'script.json');
    writeFileSync(file, JSON.stringify(script));
  }
  const proc = spawn(fakellm, [file], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout });
  const requests = [];
  const waiting = [];
  const port = await new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`fakellm exited with ${code}`)));
    lines.once('line', (line) => {
      lines.on('line', (request) => {
        requests.push(JSON.parse(request));
        for (const w of waiting.splice(0)) {
          if (requests.length >= w.n) w.resolve(requests);
          else waiting.push(w);
        }
      });
      resolve(Number(line));
    });
  });
  after(() => proc.kill('SIGTERM'));
  const recorded = (n) =>
    requests.length >= n ? Promise.resolve(requests) : new Promise((resolve) => waiting.push({ n, resolve }));
  return { port, recorded };
}
