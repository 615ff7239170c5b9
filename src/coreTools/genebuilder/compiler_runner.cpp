// The script node runs in place of the compiler's launcher. It is the application's own text,
// handed to node on the command line, so nothing on disk but the checked compiler files runs.
#include "coreTools/genebuilder/compiler.h"

namespace genebuilder {

// argv[1] is a JSON object: "api" (the compiler's API module), "pinned" (every file the
// compiler may load), "project" (the folder it may read and write in; empty: none), "stage"
// (where its writes go; empty: none may) and "args" (the compiler's arguments).
//
// Module loading: every module node resolves must be one of the pinned files or one of
// node's own, so a package that node's lookup finds first (a node_modules folder placed
// inside a pinned package, say) is refused rather than run.
//
// Files: the compiler reads entries, imports, `export * from` targets, its configuration and
// package folders through `readFile`/`listFiles`, and writes its outputs through
// `writeFile`. Each path is resolved with its links; whatever lies outside the project is
// refused, and a write never goes through a link in the file's own place. A write lands in the
// stage, never in the project: the stage's outputs.json lists where each belongs, and the
// application moves them in only once all of them fit the project's bound.
std::string_view CompilerRunnerScript() {
  return R"JS(
import { register } from "node:module";
import * as fs from "node:fs";
import * as path from "node:path";
import { pathToFileURL } from "node:url";

const cfg = JSON.parse(process.argv[1]);
const real = (p) => { try { return fs.realpathSync(p); } catch { return null; } };
const pinned = [...new Set(cfg.pinned.map(real).filter(Boolean))];
const hooks = `
import { fileURLToPath } from "node:url";
let pinned = new Set();
export function initialize(data) { pinned = new Set(data.pinned); }
export async function resolve(specifier, context, next) {
  const r = await next(specifier, context);
  if (r.url.startsWith("node:")) return r;
  if (r.url.startsWith("file:") && pinned.has(fileURLToPath(r.url))) return r;
  throw new Error("compiler module " + JSON.stringify(specifier) + ": refused: " + r.url +
                  " is not a file of the gene builder's installed compiler");
}`;
register("data:text/javascript," + encodeURIComponent(hooks), { data: { pinned } });

const project = cfg.project ? real(cfg.project) : null;
const inside = (p) => project !== null && p !== null &&
                      (p === project || p.startsWith(project + path.sep));
const refused = new Set();
const refuse = (what, file) => {
  const line = `${what} ${file}: refused: it lies outside the gene project`;
  if (!refused.has(line)) process.stderr.write(line + "\n");
  refused.add(line);
};

// A path the compiler may read: one that exists, resolves inside the project, and is a file
// (or, for listFiles, a folder).
function readable(full, folder) {
  const r = real(full);
  if (r === null) return null;
  if (!inside(r)) { refuse("read", full); return null; }
  try {
    const st = fs.statSync(r);
    return (folder ? st.isDirectory() : st.isFile()) ? r : null;
  } catch { return null; }
}

async function readFile(filename, baseDir) {
  const r = readable(path.resolve(baseDir, filename), false);
  if (r === null) return null;
  try { return await fs.promises.readFile(r, "utf8"); } catch { return null; }
}

async function listFiles(dirname, baseDir) {
  const r = readable(path.join(baseDir, dirname), true);
  if (r === null) return null;
  try {
    return (await fs.promises.readdir(r)).filter((f) => /^(?!.*\.d\.ts$).*\.ts$/.test(f));
  } catch { return null; }
}

// `dir` with its links resolved as far as it exists, the missing rest appended.
function resolvedFolder(dir) {
  const rest = [];
  for (let d = dir; ; d = path.dirname(d)) {
    const r = real(d);
    if (r !== null) return path.join(r, ...rest);
    if (d === path.dirname(d)) return null;
    rest.unshift(path.basename(d));
  }
}

const stage = cfg.stage ? cfg.stage : null;
const outputs = [];
let staged = 0;

async function writeFile(filename, contents, baseDir) {
  const folder = path.resolve(baseDir, path.dirname(filename));
  const file = path.join(folder, path.basename(filename));
  const placed = resolvedFolder(folder);
  if (stage === null || !inside(placed)) { refuse("write", file); return false; }
  const target = path.join(placed, path.basename(filename));
  const st = fs.lstatSync(target, { throwIfNoEntry: false });
  if (st && !st.isFile()) {
    process.stderr.write(`write ${file}: refused: it is a link or no regular file\n`);
    refused.add(file);
    return false;
  }
  const name = String(staged++);
  try {
    const c = fs.constants;
    const h = await fs.promises.open(path.join(stage, name),
                                     c.O_WRONLY | c.O_CREAT | c.O_EXCL | c.O_NOFOLLOW, 0o666);
    try { await h.writeFile(contents); } finally { await h.close(); }
    outputs.push({ rel: path.relative(project, target), staged: name });
    return true;
  } catch { return false; }
}

let failed = false;
try {
  const asc = await import(pathToFileURL(cfg.api).href);
  const { error } = await asc.main(cfg.args, {
    readFile, writeFile, listFiles, stdout: process.stdout, stderr: process.stderr,
  });
  failed = Boolean(error);
} catch (e) {
  process.stderr.write(String(e && e.message ? e.message : e) + "\n");
  failed = true;
}
if (stage !== null) {
  try {
    fs.writeFileSync(path.join(stage, "outputs.json"), JSON.stringify(outputs), { flag: "wx" });
  } catch (e) {
    process.stderr.write("the compiler's outputs can't be listed: " + String(e && e.message) + "\n");
    failed = true;
  }
}
if (failed || refused.size > 0) process.exitCode = 1;
)JS";
}

}  // namespace genebuilder
