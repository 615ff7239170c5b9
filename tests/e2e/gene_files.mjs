// Gene files for the end-to-end tests, packed from the test genes the build made.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';

import { connectHttp, startApp, tempHome, toolsWhen } from './app_helpers.mjs';

// Packs the built test gene `module` (MODULE.wasm in the genes folder of `build`, or of
// ORLUNE_GENES_DIR) into the gene file `file` as the gene `name`.
export function makeGene(build, file, name, module) {
  const made = spawnSync(path.join(build, 'src/serviceGenes/make_gene_file'), [file, name, module], {
    env: { ...process.env, ORLUNE_GENES_DIR: process.env.ORLUNE_GENES_DIR ?? path.join(build, 'genes') },
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);
}

// The app over `home` with the built test genes `modules` in its Genes folder (each its own
// gene of that name), once "Default" offers its tool `tool`.
export async function startWithGenes(build, modules, tool, { home = tempHome(), ...options } = {}) {
  for (const module of modules) {
    makeGene(build, path.join(home, 'Documents', 'Orlune', 'Genes', `${module}.orlune.gene`), module, module);
  }
  const app = await startApp({ home, ...options });
  const client = await connectHttp(app.url);
  await toolsWhen(client, (tools) => tools.some((t) => t.name === tool));
  await client.close();
  return app;
}
