// Reads the import and export lists of a module, with the WebAssembly signature
// of each imported function (Node's reflection gives names only).

export function readLEB(buf, pos) {
  let result = 0;
  let shift = 0;
  let b;
  do {
    b = buf[pos++];
    result += (b & 0x7f) * 2 ** shift;
    shift += 7;
  } while (b & 0x80);
  return [result, pos];
}

const VALTYPES = { 0x7f: "i32", 0x7e: "i64", 0x7d: "f32", 0x7c: "f64", 0x7b: "v128", 0x70: "funcref", 0x6f: "externref" };

function readName(buf, pos) {
  const [len, start] = readLEB(buf, pos);
  return [buf.subarray(start, start + len).toString("utf8"), start + len];
}

function readVec(buf, pos) {
  const [n, start] = readLEB(buf, pos);
  const types = [];
  for (let i = 0; i < n; i++) types.push(VALTYPES[buf[start + i]] ?? `0x${buf[start + i].toString(16)}`);
  return [types, start + n];
}

/** Imported functions as {module, name, params, results}. */
export function importedFunctions(bytes) {
  const types = [];
  const imports = [];
  let pos = 8;
  while (pos < bytes.length) {
    const id = bytes[pos];
    const [size, body] = readLEB(bytes, pos + 1);
    let p = body;
    if (id === 1) {
      let count;
      [count, p] = readLEB(bytes, p);
      for (let i = 0; i < count; i++) {
        if (bytes[p] !== 0x60) throw new Error("unexpected type form");
        let params;
        let results;
        [params, p] = readVec(bytes, p + 1);
        [results, p] = readVec(bytes, p);
        types.push({ params, results });
      }
    } else if (id === 2) {
      let count;
      [count, p] = readLEB(bytes, p);
      for (let i = 0; i < count; i++) {
        let module;
        let name;
        [module, p] = readName(bytes, p);
        [name, p] = readName(bytes, p);
        const kind = bytes[p++];
        if (kind === 0) {
          let typeIndex;
          [typeIndex, p] = readLEB(bytes, p);
          imports.push({ module, name, ...types[typeIndex] });
        } else {
          imports.push({ module, name, kind });
          break; // only function imports are expected; the check reports the rest
        }
      }
    }
    pos = body + size;
  }
  return imports;
}

/** The WebAssembly signature that an entry of host-imports.json stands for. */
export function expectedSignature(spec) {
  return {
    params: spec.args.map((a) => (a.endsWith(":i64") ? "i64" : "i32")),
    results: spec.result === "none" ? [] : spec.result === "i64" ? ["i64"] : ["i32"],
  };
}
