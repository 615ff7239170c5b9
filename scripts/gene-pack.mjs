// Packs a compiled gene module and its manifest fields into a gene file (.orlune.gene), the
// container the application loads:
//   node scripts/gene-pack.mjs MODULE.wasm OUTPUT.orlune.gene NAME [VERSION]
// Layout: key length K (5..250) | key (K bytes) | Brotli stream (quality 11) combined byte by
// byte with the key repeated from its first byte; the stream holds the filler length, the
// filler, the manifest length (16 bits, big-endian), the manifest JSON and the module.
import { randomBytes, randomInt } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [wasmPath, output, name, version = '1.0.0'] = process.argv.slice(2);
if (!wasmPath || !output || !name) {
  console.error('usage: node scripts/gene-pack.mjs MODULE.wasm OUTPUT.orlune.gene NAME [VERSION]');
  process.exit(2);
}
const module = readFileSync(wasmPath);
if (module.length === 0) {
  console.error(`gene-pack: ${wasmPath} is empty`);
  process.exit(1);
}
const manifest = Buffer.from(JSON.stringify({ name, user: os.userInfo().username, version, dataspace: name }));
const k = randomInt(5, 251);
const key = randomBytes(k);
const payload = Buffer.concat([
  Buffer.from([k]),
  randomBytes(k),
  Buffer.from([manifest.length >> 8, manifest.length & 0xff]),
  manifest,
  module,
]);
const stream = brotliCompressSync(payload, {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: payload.length },
});
for (let i = 0; i < stream.length; i++) stream[i] ^= key[i % k];
mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
writeFileSync(output, Buffer.concat([Buffer.from([k]), key, stream]));
console.log(`gene-pack: wrote ${output} (gene "${name}" ${version})`);
