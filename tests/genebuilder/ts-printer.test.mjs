// The gene builder's TypeScript parser and printer (ts_print) against the TypeScript
// compiler's own parser and scanner, and against asc: over the gene SDK, the project
// template, the test genes and a declarations file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import ts from "typescript";

const root = path.resolve(import.meta.dirname, "../..");
const tsPrint = process.env.ORLUNE_TS_PRINT;
assert.ok(tsPrint && fs.existsSync(tsPrint), "ORLUNE_TS_PRINT must name the built ts_print");
const template = path.join(root, "src/coreTools/genebuilder/templates/assemblyscript");

function tsFiles(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) tsFiles(p, out);
    else if (e.name.endsWith(".ts")) out.push(p);
  }
  return out.sort();
}

const corpus = [
  ...tsFiles(template),
  ...tsFiles(path.join(root, "tests/genes")),
  ...tsFiles(path.join(root, "tests/fixtures/typescript")),
];

const run = (mode, file) => execFileSync(tsPrint, [mode, file], { encoding: "utf8" });

function parseDiagnostics(name, text) {
  const sf = ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true);
  return sf.parseDiagnostics.map((d) => `${d.start}: ${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`);
}

// Template strings and regular expressions are outside what the raw scan knows.
function hasTemplateOrRegex(sf) {
  let found = false;
  const visit = (node) => {
    if (
      node.kind === ts.SyntaxKind.TemplateExpression ||
      node.kind === ts.SyntaxKind.NoSubstitutionTemplateLiteral ||
      node.kind === ts.SyntaxKind.RegularExpressionLiteral
    ) {
      found = true;
    }
    if (!found) ts.forEachChild(node, visit);
  };
  visit(sf);
  return found;
}

// The content ranges of the scanner's string literal tokens, as "<start> <end>" lines of
// byte offsets (the scanner counts UTF-16 units).
function scannerStringRanges(text) {
  const bytes = (offset) => Buffer.byteLength(text.slice(0, offset));
  const scanner = ts.createScanner(ts.ScriptTarget.Latest, true, ts.LanguageVariant.Standard, text);
  const lines = [];
  for (let kind = scanner.scan(); kind !== ts.SyntaxKind.EndOfFileToken; kind = scanner.scan()) {
    if (kind === ts.SyntaxKind.StringLiteral) {
      lines.push(`${bytes(scanner.getTokenStart() + 1)} ${bytes(scanner.getTokenEnd() - 1)}`);
    }
  }
  return lines;
}

test("the corpus is there, with files read as trees and as raw text", () => {
  assert.ok(corpus.length > 30, `only ${corpus.length} files`);
  const forms = new Set(corpus.map((f) => run("form", f).trim()));
  assert.deepEqual([...forms].sort(), ["raw", "tree"]);
});

test("printed files have no syntax errors and print to themselves", () => {
  for (const file of corpus) {
    const printed = run("print", file);
    assert.deepEqual(parseDiagnostics(file, printed), [], file);
    const again = path.join(os.tmpdir(), `ts-printer-${process.pid}.ts`);
    fs.writeFileSync(again, printed);
    try {
      assert.equal(run("print", again), printed, file);
    } finally {
      fs.rmSync(again);
    }
  }
});

test("raw literal ranges are the scanner's string tokens", () => {
  let compared = 0;
  for (const file of corpus) {
    const text = fs.readFileSync(file, "utf8");
    const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true);
    if (hasTemplateOrRegex(sf)) continue;
    const ours = run("literals", file).split("\n").filter(Boolean);
    assert.deepEqual(ours, scannerStringRanges(text), file);
    compared++;
  }
  assert.ok(compared > 20, `only ${compared} files compared`);
});

test("the template printed file by file still compiles with asc", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ts-printer-template-"));
  try {
    const printTree = (from, to) => {
      for (const e of fs.readdirSync(from, { withFileTypes: true })) {
        const src = path.join(from, e.name);
        const dst = path.join(to, e.name);
        if (e.isDirectory()) {
          fs.mkdirSync(dst, { recursive: true });
          printTree(src, dst);
        } else if (e.name.endsWith(".ts")) {
          fs.writeFileSync(dst, run("print", src));
        } else {
          fs.copyFileSync(src, dst);
        }
      }
    };
    fs.copyFileSync(path.join(template, "asconfig.json"), path.join(dir, "asconfig.json"));
    fs.copyFileSync(path.join(template, "package.json"), path.join(dir, "package.json"));
    fs.mkdirSync(path.join(dir, "assembly"));
    printTree(path.join(template, "assembly"), path.join(dir, "assembly"));
    const scoped = path.join(dir, "node_modules/@orlune");
    fs.mkdirSync(scoped, { recursive: true });
    const local = path.join(template, "local_modules/@orlune");
    for (const pkg of fs.readdirSync(local)) {
      fs.mkdirSync(path.join(scoped, pkg));
      printTree(path.join(local, pkg), path.join(scoped, pkg));
    }
    for (const pkg of ["assemblyscript", "as-base64", "assemblyscript-json"]) {
      fs.symlinkSync(path.join(root, "node_modules", pkg), path.join(dir, "node_modules", pkg));
    }
    const asc = path.join(root, "node_modules/.bin/asc");
    execFileSync(asc, ["assembly/index.ts", "--target", "release", "--disableWarning", "235"], {
      cwd: dir,
      stdio: "pipe",
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
