// Hostile genes against the built orlune binary, driven through "Default" with the
// official MCP SDK client: a named pipe and a sparse file in a gene's data space, a
// gene whose start code never ends (also while the app quits), and gene files that share a
// gene name or tool names. No test waits for a time: each polls the listing or awaits one
// answer.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { appEnv, connectHttp, orluneBinary, spawnApp, startApp, tempHome, toolsWhen, withOutput } from './app_helpers.mjs';
import { makeGene } from './gene_files.mjs';
import { startBus } from './private_bus.mjs';

const build = process.env.ORLUNE_BUILD_DIR ?? path.dirname(path.dirname(path.dirname(path.dirname(orluneBinary))));

const genesOf = (home) => path.join(home, 'Documents', 'Orlune', 'Genes');
const dataSpaceOf = (home, space) => path.join(home, 'Documents', 'Orlune', 'Data', 'Gene', space);

// Starts the app over `home` on a free port; a client of its "Default".
async function start(home) {
  const app = await startApp({ home });
  return { app, client: await connectHttp(app.url) };
}

const has = (...names) => (tools) => names.every((n) => tools.some((t) => t.name === n));

function busCall(address, args) {
  const reply = spawnSync('dbus-send', [`--bus=${address}`, '--print-reply', ...args], { encoding: 'utf8' });
  return reply.status === 0 ? reply.stdout : null;
}

// The item labelled `label` of the tray menu that process `pid` offers on the bus, found as a
// tray host finds it; the menu appears on the bus a moment after the window, so the search
// is tried again until a generous limit.
async function trayItem(address, pid, label, limit = 30000) {
  const menu = '/org/ayatana/NotificationItem/Orlune/Menu';
  const bus = ['--dest=org.freedesktop.DBus', '/org/freedesktop/DBus'];
  const until = Date.now() + limit;
  for (;;) {
    const names = [...(busCall(address, [...bus, 'org.freedesktop.DBus.ListNames']) ?? '').matchAll(/string "(:[\d.]+)"/g)];
    for (const [, name] of names) {
      const owner = busCall(address, [...bus, 'org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${name}`]);
      if (!owner || Number(owner.match(/uint32 (\d+)/)?.[1]) !== pid) continue;
      const layout = busCall(address, [`--dest=${name}`, menu, 'com.canonical.dbusmenu.GetLayout', 'int32:0', 'int32:-1', 'array:string:']);
      const id = layout?.match(new RegExp(`int32 (\\d+)\\s+array \\[\\s+dict entry\\(\\s+string "label"\\s+variant\\s+string "${label}"`))?.[1];
      if (id) {
        return {
          click: () => busCall(address, [`--dest=${name}`, menu, 'com.canonical.dbusmenu.Event', `int32:${id}`, 'string:clicked', 'variant:int32:0', 'uint32:0']),
        };
      }
    }
    if (Date.now() > until) throw new Error(`no tray item "${label}" of process ${pid} on the bus`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function call(client, name, args, timeout) {
  const result = await client.callTool({ name, arguments: args }, undefined, timeout ? { timeout } : undefined);
  return JSON.parse(result.content[0].text);
}

// The peak resident memory of a process, in bytes.
function peakMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+) kB$/m.exec(status)[1]) * 1024;
}

describe('hostile genes', () => {
  test('a named pipe in the data space answers at once, with nobody at its other end', async () => {
    const home = tempHome();
    makeGene(build, path.join(genesOf(home), 'bounds.orlune.gene'), 'bounds', 'bounds');
    mkdirSync(dataSpaceOf(home, 'bounds'), { recursive: true });
    const made = spawnSync('mkfifo', [path.join(dataSpaceOf(home, 'bounds'), 'pipe')]);
    assert.equal(made.status, 0, String(made.stderr));
    const { app, client } = await start(home);
    try {
      await toolsWhen(client, has('readWhole'));
      // A read that waited in open() would end only at the call's 290 s deadline, long
      // after this timeout; nothing here ever opens the pipe.
      for (const tool of ['readWhole', 'readRange']) {
        const answer = await call(client, tool, { path: 'pipe' }, 30000);
        assert.deepEqual([answer.success, answer.result], [false, 'nothing read'], tool);
      }
      await client.close();
    } finally {
      await app.stop();
    }
  });

  test('a sparse file larger than the gene could hold fails without raising peak memory past its bound', async (t) => {
    const home = tempHome();
    makeGene(build, path.join(genesOf(home), 'bounds.orlune.gene'), 'bounds', 'bounds');
    const { app, client } = await start(home);
    try {
      await toolsWhen(client, has('makeSparse'));
      const sparse = await call(client, 'makeSparse', { path: 'sparse.bin', size: String(1.25 * 2 ** 30) });
      assert.equal(sparse.success, true, JSON.stringify(sparse));
      const before = peakMemory(app.proc.pid);
      for (const tool of ['readWhole', 'readRange']) {
        const answer = await call(client, tool, { path: 'sparse.bin' });
        assert.equal(answer.result, 'nothing read', tool);
      }
      // The gene declares no memory maximum: its bound is the runtime's 1 GiB.
      const rise = peakMemory(app.proc.pid) - before;
      t.diagnostic(`peak memory rose by ${rise} bytes`);
      assert.ok(rise < 2 ** 30, `peak memory rose by ${rise} bytes`);
      await client.close();
    } finally {
      await app.stop();
    }
  });

  test("a gene whose start code never ends hides no other gene's tools", async () => {
    const home = tempHome();
    makeGene(build, path.join(genesOf(home), 'a-stuck.orlune.gene'), 'stuck', 'stuck');
    makeGene(build, path.join(genesOf(home), 'b-twin.orlune.gene'), 'twin', 'twin');
    const { app, client } = await start(home);
    try {
      await withOutput(app, async () => {
        // The stuck gene's registration runs until the call bounds end it (120 s without
        // activity); the other gene is listed long before.
        const tools = await toolsWhen(client, has('twin'));
        assert.ok(!tools.some((t) => t.name === 'stuckTool'));
        const answer = await call(client, 'twin', {});
        assert.equal(answer.success, true);
        await client.close();
      });
    } finally {
      await app.stop();
    }
  });

  test("quitting from the tray while a gene's start code never ends exits within 2 s", async () => {
    const home = tempHome();
    makeGene(build, path.join(genesOf(home), 'a-stuck.orlune.gene'), 'stuck', 'stuck');
    makeGene(build, path.join(genesOf(home), 'b-twin.orlune.gene'), 'twin', 'twin');
    // A bus of the test's own, on which the app's tray menu is reached as a tray host reaches it.
    const bus = await startBus();
    const app = spawnApp({
      args: ['--run-address', '127.0.0.1:0'],
      home,
      env: { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    const exited = new Promise((resolve) => app.proc.once('exit', (code, signal) => resolve(signal ?? code)));
    try {
      await withOutput(app, async () => {
        const [, url] = await app.line(/^orlune: MCP server "Default" serves .* at (\S+)$/);
        const client = await connectHttp(url);
        // Both registrations started together; the stuck one runs on.
        await toolsWhen(client, has('twin'));
        await client.close();
        const quit = await trayItem(bus.address, app.proc.pid, 'Quit');
        const clicked = Date.now();
        quit.click();
        let timer;
        const late = new Promise((resolve) => (timer = setTimeout(() => resolve('still running after 2 s'), 2000)));
        const outcome = await Promise.race([exited, late]);
        clearTimeout(timer);
        assert.equal(outcome, 0, `${Date.now() - clicked} ms after Quit`);
      });
    } finally {
      await app.stop();
      await bus.stop();
    }
  });

  test('files sharing a gene name or tool names give the same listing on five starts', async () => {
    const listings = [];
    for (let run = 0; run < 5; run++) {
      const home = tempHome();
      const genes = genesOf(home);
      makeGene(build, path.join(genes, 'a.orlune.gene'), 'same', 'twin');
      makeGene(build, path.join(genes, 'b.orlune.gene'), 'same', 'fileio');
      makeGene(build, path.join(genes, 'c.orlune.gene'), 'edge', 'edge');
      const { app, client } = await start(home);
      try {
        // "twin" comes only with a, "spin" only with c: both are in once both loaded;
        // b is refused before anything registers.
        const tools = await toolsWhen(client, has('twin', 'spin'));
        listings.push(tools.map((t) => `${t.name}: ${t.description}`).sort());
        assert.ok(!tools.some((t) => t.name === 'fileOps'), 'the second file of the name "same" is left out');
        const echo = await call(client, 'echo', { text: 'x' });
        assert.deepEqual([echo.success, echo.result], [true, 'twin'], 'a sorts first and serves "echo"');
        const twin = await call(client, 'twin', {});
        assert.equal(twin.success, true, JSON.stringify(twin));
        await client.close();
      } finally {
        await app.stop();
      }
    }
    for (const listing of listings.slice(1)) assert.deepEqual(listing, listings[0]);
  });
});
