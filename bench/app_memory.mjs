// The memory of the running app as the benchmarks read it, and the wait until it settled.
import { readFileSync } from 'node:fs';

export const MiB = 2 ** 20;

export function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kB = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB$`, 'm').exec(text)[1]) * 1024;
  return { rss: kB(status, 'VmRSS'), private: kB(rollup, 'Private_Clean') + kB(rollup, 'Private_Dirty') };
}

export function memoryFigure(m) {
  return `resident ${(m.rss / MiB).toFixed(1)} MiB, private ${(m.private / MiB).toFixed(1)} MiB`;
}

// The MCP server's pool keeps the threads that work added for 30 s after their last call, each
// with the engine state of its calls; what the app keeps is what is left once they ended.
const SPARE_THREADS_END_MS = 32000;

// Waits until the pool's spare threads ended (after work), then until the resident memory
// moved less than 1 MiB over two seconds (at most 30 s more).
export async function settled(pid, afterWork = true) {
  if (afterWork) await new Promise((resolve) => setTimeout(resolve, SPARE_THREADS_END_MS));
  let last = memoryOf(pid);
  for (let waited = 0; waited < 30000; waited += 2000) {
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const now = memoryOf(pid);
    const still = Math.abs(now.rss - last.rss) < MiB;
    last = now;
    if (still) break;
  }
  return last;
}
