// The memory the app holds for a large journal that MCP sessions open, and gives back once
// they ended: the orlune binary on a home of its own, whose journal folder holds "big.md"
// (MIB MiB of entries as the Journal tool writes them). In each of ROUNDS rounds, SESSIONS MCP
// sessions at once (the official TypeScript SDK client over streamable HTTP) open it with the
// Journal tool, add an entry, read it and list its entries; the app's memory is read right after
// those calls ("calls") and, with all of them still open, once it settled ("during"); then every
// session ends and, once the app settled, it is read again ("after"). The script exits 1 when any round ends more than BOUND_MIB above the
// memory before the first.
//   node bench/journal_sessions.mjs [build dir] [rounds] [sessions] [MiB]   (default: build, 2, 12, 23)
// The caller provides the display (bench/journal_sessions.sh starts one).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { MiB, memoryFigure, memoryOf, settled } from './app_memory.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const ROUNDS = Number(process.argv[3] ?? 2);
const SESSIONS = Number(process.argv[4] ?? 12);
const JOURNAL_MIB = Number(process.argv[5] ?? 23);
const BOUND_MIB = Number(process.env.BOUND_MIB ?? 64);

process.env.ORLUNE_BIN ??= path.join(build, 'src/cmd/orlune/orlune');
const { connectHttp, startApp, tempHome, withOutput } = await import('../tests/e2e/app_helpers.mjs');

function journalText() {
  const line = 'A line of notes that an agent keeps about its work, long enough to look like one. '.repeat(4);
  const parts = ['# Journal: big\n'];
  let size = parts[0].length;
  for (let i = 1; size < JOURNAL_MIB * MiB; i++) {
    const entry = `### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)\n${i} ${line}\n\n\n\n`;
    parts.push(entry);
    size += entry.length;
  }
  return parts.join('');
}

// Opens the journal in a session of its own; the session stays open until `end` is called.
async function openSession(url, index) {
  const client = await connectHttp(url);
  const call = async (operation, data) => {
    const result = await client.callTool({ name: 'Journal', arguments: { journal_operation: operation, journal_data: data } }, undefined, { timeout: 120000 });
    const text = result.content[0].text;
    if (result.isError) throw new Error(`${operation}: ${text.slice(0, 300)}`);
    return text;
  };
  await call('open_journal', 'big');
  await call('add_entry', `session ${index} was here`);
  const read = await call('read_journal');
  if (!read.includes(`session ${index} was here`)) throw new Error(`read_journal lacks the entry of session ${index}`);
  await call('list_entries');
  await call('read_entry', '1');
  return async () => {
    await client.transport.terminateSession();
    await client.close();
  };
}

const home = tempHome();
const journals = path.join(home, 'Documents', 'Orlune', 'Journal');
mkdirSync(journals, { recursive: true });
writeFileSync(path.join(journals, 'big.md'), journalText());
const app = await startApp({ home });
let failed = false;
try {
  await withOutput(app, async () => {
    const client = await connectHttp(app.url);
    await client.close();
    const pid = app.proc.pid;
    const before = await settled(pid, false);
    console.log(`before:         ${memoryFigure(before)}  (journal of ${JOURNAL_MIB} MiB)`);
    for (let round = 1; round <= ROUNDS; round++) {
      const t0 = performance.now();
      const ends = await Promise.all(Array.from({ length: SESSIONS }, (_, i) => openSession(app.url, i)));
      const seconds = (performance.now() - t0) / 1000;
      console.log(`round ${round} calls:  ${memoryFigure(memoryOf(pid))}  (right after the calls of ${SESSIONS} sessions, ${seconds.toFixed(1)} s)`);
      const during = await settled(pid);
      console.log(`round ${round} during: ${memoryFigure(during)}  (${SESSIONS} sessions open, settled)`);
      await Promise.all(ends.map((end) => end()));
      const after = await settled(pid);
      const kept = (after.rss - before.rss) / MiB;
      console.log(`round ${round} after:  ${memoryFigure(after)}  (${kept >= 0 ? '+' : ''}${kept.toFixed(1)} MiB against before)`);
      if (kept > BOUND_MIB) failed = true;
    }
  });
} finally {
  await app.stop();
}
if (failed) console.log(`more than ${BOUND_MIB} MiB above the memory before`);
process.exit(failed ? 1 : 0);
