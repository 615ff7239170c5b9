// Runs built genes in Node with JavaScript stand-ins for the host functions, using
// the same memory protocol as the application: strings, string lists and byte
// arrays in the AssemblyScript layout, allocated through the gene's "__new".
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { readLEB } from "./wasm-interface.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const hostImports = JSON.parse(fs.readFileSync(path.join(here, "host-imports.json"), "utf8"));

/** Folder of the built genes: ORLUNE_GENES_DIR, else <ORLUNE_BUILD_DIR>/genes, else build/genes. */
export function genesDir() {
  if (process.env.ORLUNE_GENES_DIR) return process.env.ORLUNE_GENES_DIR;
  const build = process.env.ORLUNE_BUILD_DIR || path.join(here, "..", "..", "build");
  return path.join(build, "genes");
}

export function geneBytes(name) {
  return fs.readFileSync(path.join(genesDir(), `${name}.wasm`));
}

export function builtGeneNames() {
  return fs
    .readdirSync(genesDir())
    .filter((f) => f.endsWith(".wasm"))
    .map((f) => f.slice(0, -5))
    .sort();
}

// --- module rewriting --------------------------------------------------------

function leb(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n = Math.floor(n / 128);
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

function sections(bytes) {
  const list = [];
  let pos = 8;
  while (pos < bytes.length) {
    const id = bytes[pos];
    const [size, body] = readLEB(bytes, pos + 1);
    list.push({ id, start: pos, body, end: body + size });
    pos = body + size;
  }
  return list;
}

/**
 * The module with its start section removed and the start function exported as
 * "_start", as the application prepares genes: instantiation then runs no gene
 * code, so host functions called by the start code can use the gene's exports.
 */
export function exportStartFunction(bytes) {
  const list = sections(bytes);
  const start = list.find((s) => s.id === 8);
  if (!start) return bytes;
  const [fnIndex] = readLEB(bytes, start.body);
  const exportSection = list.find((s) => s.id === 7);
  const [count, entries] = readLEB(bytes, exportSection.body);
  const name = Buffer.from("_start");
  const body = Buffer.concat([
    Buffer.from(leb(count + 1)),
    bytes.subarray(entries, exportSection.end),
    Buffer.from(leb(name.length)),
    name,
    Buffer.from([0x00, ...leb(fnIndex)]),
  ]);
  const parts = [bytes.subarray(0, 8)];
  for (const s of list) {
    if (s.id === 8) continue;
    if (s.id === 7) parts.push(Buffer.from([7, ...leb(body.length)]), body);
    else parts.push(bytes.subarray(s.start, s.end));
  }
  return Buffer.concat(parts);
}

// --- a gene instance ---------------------------------------------------------

export class GeneTrap extends Error {}

/**
 * One instance of a built gene. `fakes` maps host function names to JavaScript
 * functions that take decoded arguments (strings, Uint8Arrays, numbers) and give
 * back a plain value, encoded by the result kind of host-imports.json. Functions
 * without a fake answer 0 (an absent text or byte result).
 */
export class Gene {
  constructor(name, fakes = {}) {
    this.calls = [];
    this.debug = [];
    this.traces = [];
    this.aborts = [];
    const module = new WebAssembly.Module(exportStartFunction(geneBytes(name)));
    const table = {};
    for (const spec of hostImports.imports) table[spec.name] = this.#hostFunction(spec, fakes[spec.name]);
    const imports = {
      env: {
        abort: (msg, file, line, col) => {
          this.aborts.push(`${this.readString(msg)}  at ${this.readString(file)}:${line}:${col}`);
          throw new GeneTrap(`abort: ${this.aborts.at(-1)}`);
        },
        trace: (msg) => this.traces.push(this.readString(msg)),
      },
    };
    for (const m of hostImports.hostModules) imports[m] = table;
    this.instance = new WebAssembly.Instance(module, imports);
    this.exports = this.instance.exports;
    this.exports._start?.();
  }

  #hostFunction(spec, fake) {
    const kinds = spec.args.map((a) => a.split(":")[1]);
    return (...raw) => {
      const args = raw.map((v, i) => this.#decode(kinds[i], v));
      this.calls.push({ name: spec.name, args });
      if (spec.name === "println") this.debug.push(args[0]);
      const value = fake ? fake(...args) : undefined;
      return this.#encode(spec.result, value);
    };
  }

  #decode(kind, v) {
    switch (kind) {
      case "string":
        return this.readString(v);
      case "bytes":
        return this.readBytes(v);
      case "buffer":
        return this.readBuffer(v);
      default:
        return v >>> 0;
    }
  }

  #encode(kind, value) {
    switch (kind) {
      case "none":
        return undefined;
      case "string?":
        return value == null ? 0 : this.writeString(value);
      case "bytes?":
        return value == null ? 0 : this.writeBytes(value);
      case "i64":
        return BigInt(value ?? 0);
      default:
        return (value ?? 0) >>> 0;
    }
  }

  get view() {
    return new DataView(this.exports.memory.buffer);
  }

  call(name, ...args) {
    const fn = this.exports[name];
    if (typeof fn !== "function") throw new Error(`gene does not export ${name}`);
    return fn(...args);
  }

  /** Export returning a text. */
  text(name, ...args) {
    return this.readString(this.call(name, ...args));
  }

  /** Export returning a list of texts. */
  texts(name, ...args) {
    return this.readStringArray(this.call(name, ...args));
  }

  readString(ptr) {
    ptr >>>= 0;
    if (ptr === 0) return null;
    const size = this.view.getUint32(ptr - 4, true);
    return Buffer.from(this.exports.memory.buffer, ptr, size).toString("utf16le");
  }

  readStringArray(ptr) {
    const view = this.view;
    const buffer = view.getUint32(ptr, true);
    const length = view.getUint32(ptr + 12, true);
    const out = [];
    for (let i = 0; i < length; i++) out.push(this.readString(view.getUint32(buffer + 4 * i, true)));
    return out;
  }

  readBytes(ptr) {
    const view = this.view;
    const start = view.getUint32(ptr + 4, true);
    const length = view.getUint32(ptr + 8, true);
    return new Uint8Array(this.exports.memory.buffer.slice(start, start + length));
  }

  readBuffer(ptr) {
    const size = this.view.getUint32(ptr - 4, true);
    return new Uint8Array(this.exports.memory.buffer.slice(ptr, ptr + size));
  }

  writeString(s) {
    const units = Buffer.from(String(s), "utf16le");
    const ptr = this.exports.__new(units.length, this.exports.TYPE_STRING.value) >>> 0;
    new Uint8Array(this.exports.memory.buffer, ptr, units.length).set(units);
    return ptr;
  }

  writeBytes(bytes) {
    const data = Uint8Array.from(bytes);
    const buffer = this.exports.__new(data.length, this.exports.TYPE_ARRAYBUFFER.value) >>> 0;
    new Uint8Array(this.exports.memory.buffer, buffer, data.length).set(data);
    const view = this.exports.__new(12, this.exports.TYPE_BYTES.value) >>> 0;
    const dv = this.view;
    dv.setUint32(view, buffer, true);
    dv.setUint32(view + 4, buffer, true);
    dv.setUint32(view + 8, data.length, true);
    return view;
  }

  /**
   * Runs one item as the application does: clear, set each parameter, execute,
   * then read success, message and data through the response exports. Kind is
   * "Tool", "Task", "Prompt" or "Resource".
   */
  run(kind, index, params = {}) {
    this.call(`clearOrlune${kind}Params`, index);
    for (const [key, value] of Object.entries(params)) {
      // Each text is handed over unpinned, as the application does; the name must
      // survive the allocation of the value.
      const k = this.writeString(key);
      const v = this.writeString(value);
      this.call(`setOrlune${kind}Param`, index, k, v);
    }
    const response = this.call(`executeOrlune${kind}`, index) >>> 0;
    if (response === 0) return { success: false, result: "", data: "" };
    return {
      success: this.call(`getOrlune${kind}ResponseSuccess`, response) !== 0,
      result: this.text(`getOrlune${kind}ResponseMessage`, response),
      data: this.text(`getOrlune${kind}ResponseData`, response),
    };
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }
}

/** A data space in memory behind the file host functions. */
export function memoryFiles(initial = {}) {
  const files = new Map(Object.entries(initial).map(([k, v]) => [k, Buffer.from(v)]));
  const dirs = new Set();
  const b64 = (buf) => buf.toString("base64");
  const fakes = {
    writeFile: (p, d) => void files.set(p, Buffer.from(d)),
    appendFile: (p, d) => void files.set(p, Buffer.concat([files.get(p) ?? Buffer.alloc(0), Buffer.from(d)])),
    readFile: (p) => (files.has(p) ? files.get(p).toString() : null),
    deleteFile: (p) => void files.delete(p),
    renameFile: (a, b) => {
      if (!files.has(a)) return;
      files.set(b, files.get(a));
      files.delete(a);
    },
    existsFile: (p) => (files.has(p) || dirs.has(p) ? 1 : 0),
    mkdir: (p) => (dirs.add(p), 1),
    rmdir: (p) => (dirs.delete(p) ? 1 : 0),
    copyFile: (a, b) => (files.has(a) ? (files.set(b, Buffer.from(files.get(a))), 1) : 0),
    readDir: () =>
      JSON.stringify([...files.entries()].map(([name, d]) => ({ name, size: d.length, isDir: false }))),
    statFile: (p) =>
      files.has(p)
        ? JSON.stringify({ size: files.get(p).length, isDirectory: false, isFile: true, mode: 420, mtime: "2024-01-02T03:04:05Z", atime: "2024-01-02T03:04:05Z", ctime: "2024-01-02T03:04:05Z", nlink: 1, uid: 0, gid: 0 })
        : null,
    readFileAt: (p, posLo, posHi, lenLo, lenHi) => {
      if (!files.has(p)) return null;
      const pos = posLo + posHi * 2 ** 32;
      const len = lenLo + lenHi * 2 ** 32;
      const part = files.get(p).subarray(pos, pos + len);
      return JSON.stringify({ bytesRead: part.length, data: b64(part) });
    },
    writeFileAt: (p, data, posLo, posHi) => {
      const pos = posLo + posHi * 2 ** 32;
      const bytes = Buffer.from(data, "base64");
      if (pos > 2 ** 30) return 0; // beyond what a test data space holds
      const old = files.get(p) ?? Buffer.alloc(0);
      const next = Buffer.alloc(Math.max(old.length, pos + bytes.length));
      old.copy(next);
      bytes.copy(next, pos);
      files.set(p, next);
      return bytes.length;
    },
    truncateFile: (p, lenLo, lenHi) => {
      const len = lenLo + lenHi * 2 ** 32;
      const old = files.get(p) ?? Buffer.alloc(0);
      const next = Buffer.alloc(len);
      old.copy(next, 0, 0, Math.min(len, old.length));
      files.set(p, next);
      return 1;
    },
  };
  return { files, dirs, fakes };
}
