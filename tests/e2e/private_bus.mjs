// A D-Bus session bus of the test's own (dbus-daemon on a socket in a fresh folder), and the
// scripted Secret Service of the tests on it, so the app under test never meets the
// desktop's keyring.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

// Resolves with the first line of `stream` that `match` accepts.
function lineOf(stream, match, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    lines.on('line', (line) => {
      if (match(line)) {
        lines.removeAllListeners('line');
        resolve(line);
      }
    });
    lines.once('close', () => reject(new Error(`${what} ended before it was ready`)));
  });
}

// `activatable`: services the bus starts on demand, name → command line. A command that
// never takes its name leaves callers of that name waiting, as a broken keyring daemon does.
export async function startBus({ activatable = {} } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'orlune-bus-'));
  const services = path.join(dir, 'services');
  mkdirSync(services);
  for (const [name, exec] of Object.entries(activatable)) {
    writeFileSync(path.join(services, `${name}.service`), `[D-BUS Service]\nName=${name}\nExec=${exec}\n`);
  }
  const config = path.join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const proc = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The daemon's log (who asked it to start which service) is kept for the tests and shown.
  let log = '';
  proc.stderr.on('data', (d) => {
    log += d;
    process.stderr.write(d);
  });
  const address = (await lineOf(proc.stdout, (l) => l.startsWith('unix:'), 'dbus-daemon')).trim();
  // A service the bus starts inherits this pipe and may outlive the bus: let go of it, or
  // the test process would wait for that service to end.
  proc.stdout.destroy();
  return {
    address,
    log: () => log,
    // Whether a connection of that unique name (":1.4") is on the bus now.
    hasConnection(name) {
      const reply = spawnSync(
        'dbus-send',
        [`--bus=${address}`, '--print-reply=literal', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
          'org.freedesktop.DBus.NameHasOwner', `string:${name}`],
        { encoding: 'utf8' },
      );
      if (reply.status !== 0) throw new Error(`dbus-send: ${reply.stderr}`);
      return reply.stdout.trim() === 'boolean true';
    },
    async stop() {
      if (proc.exitCode === null) {
        const exited = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGTERM');
        await exited;
      }
      // A service the bus started still holds the log pipe.
      proc.stderr.destroy();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The scripted Secret Service (build/src/secretsmanager/fake_secret_service) on `address`;
// `send` runs one of its commands and resolves with its answer.
export async function startFakeSecretService(build, address) {
  const proc = spawn(path.join(build, 'src/secretsmanager/fake_secret_service'), ['--address', address], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = [];
  const waiting = [];
  const lines = createInterface({ input: proc.stdout });
  lines.on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line);
    else answers.push(line);
  });
  const next = () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => waiting.push(r)));
  const ready = await next();
  if (ready !== 'ready') throw new Error(`fake_secret_service: ${ready}`);
  return {
    send(command) {
      proc.stdin.write(`${command}\n`);
      return next();
    },
    async stop() {
      if (proc.exitCode === null) {
        const exited = new Promise((resolve) => proc.once('exit', resolve));
        proc.stdin.end();
        await exited;
      }
    },
  };
}
