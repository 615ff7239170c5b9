// SDK behaviour in the fixture genes: files, cryptography byte forms, SQL results,
// tasks, the edge cases of the item records, and flows embedded by the gene builder.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { Gene, GeneTrap, memoryFiles } from "./harness.mjs";

describe("files", () => {
  function fileGene(initial = {}) {
    const space = memoryFiles(initial);
    return { space, gene: new Gene("fileio", space.fakes) };
  }
  const op = (gene, params) => gene.run("Tool", 0, params);

  test("the random access demo writes, overwrites, truncates and extends", () => {
    const { gene, space } = fileGene();
    const response = gene.run("Tool", 4);
    assert.equal(response.success, true);
    assert.match(response.data, /Slice 0: AAAA\nSlice 1: BBBB\nSlice 2: CCCC\nSlice 3: DDDD\n/);
    assert.match(response.data, /After overwriting at 4 and 8: AAAAxxxxyyyyDDDD\n/);
    assert.match(response.data, /After truncating to 8: AAAAxxxx\n/);
    assert.deepEqual(
      [...space.files.get("random_access_demo.bin")],
      [...Buffer.from("AAAAxxxx"), 0, 0, 0, 0, ...Buffer.from("END")],
    );
  });

  test("byte positions and lengths travel as 64-bit halves, bytes as Base64", () => {
    const { gene } = fileGene({ "a.bin": "0123456789" });
    const read = gene.run("Tool", 1, { path: "a.bin", position: "2", length: "3" });
    assert.equal(read.result, "Read 3 bytes");
    assert.match(read.data, /^00000002  32 33 34 /);
    assert.deepEqual(gene.callsOf("readFileAt"), [["a.bin", 2, 0, 3, 0]]);
    gene.run("Tool", 2, { path: "b.bin", position: "4294967301", text: "A" });
    assert.deepEqual(gene.callsOf("writeFileAt")[0], ["b.bin", "QQ==", 5, 1]);
    gene.run("Tool", 2, { path: "c.bin", position: "0", text: "ABC" });
    assert.equal(gene.callsOf("writeFileAt")[1][1], "QUJD");
  });

  test("a missing file reads as no bytes and default stats", () => {
    const { gene } = fileGene();
    assert.equal(gene.run("Tool", 1, { path: "missing", length: "8" }).result, "Read 0 bytes");
    assert.equal(
      op(gene, { op: "stat", path: "missing" }).data,
      "size=0 mode=0 isFile=false isDirectory=false nlink=1 mtime=",
    );
  });

  test("whole-file functions", () => {
    const { gene, space } = fileGene({ "x.txt": "hello" });
    const cases = [
      [{ op: "append", path: "x.txt", data: " world" }, ""],
      [{ op: "read", path: "x.txt" }, "hello world"],
      [{ op: "copy", path: "x.txt", to: "y.txt" }, "true"],
      [{ op: "copy", path: "nope", to: "z.txt" }, "false"],
      [{ op: "exists", path: "y.txt" }, "true"],
      [{ op: "rename", path: "y.txt", to: "w.txt" }, ""],
      [{ op: "exists", path: "y.txt" }, "false"],
      [{ op: "readdir", path: "" }, "x.txt\nw.txt"],
      [{ op: "stat", path: "x.txt" }, "size=11 mode=420 isFile=true isDirectory=false nlink=1 mtime=2024-01-02T03:04:05Z"],
      [{ op: "mkdir", path: "d", recursive: "true" }, "true"],
      [{ op: "delete", path: "w.txt" }, ""],
      [{ op: "read", path: "w.txt" }, ""],
    ];
    for (const [params, expected] of cases) assert.equal(op(gene, params).data, expected, JSON.stringify(params));
    assert.deepEqual(gene.callsOf("mkdir"), [["d", 1]]);
    assert.deepEqual([...space.files.keys()].sort(), ["x.txt"]);
  });

  test("a listing of [] gives no names", () => {
    const gene = new Gene("fileio", { readDir: () => "[]" });
    assert.equal(op(gene, { op: "readdir", path: "" }).data, "");
  });

  test("document bytes go to the converter as an ArrayBuffer with the extension", () => {
    const html = "<h1>Title</h1>";
    const { gene } = fileGene({ "page.bin": html });
    let seen;
    const converter = new Gene("fileio", {
      ...memoryFiles({ "page.bin": html }).fakes,
      convertToMarkdown: (bytes, ext) => ((seen = [Buffer.from(bytes).toString(), ext]), "# Title"),
    });
    const response = converter.run("Tool", 6, { path: "page.bin" });
    assert.equal(response.data, "# Title");
    assert.deepEqual(seen, [html, ".html"]);
    const empty = gene.run("Tool", 5, { path: "page.bin" });
    assert.deepEqual([empty.success, empty.result], [true, "Nothing converted"]);
  });

  test("a failed conversion answers with the host's reason", () => {
    const failing = new Gene("fileio", {
      ...memoryFiles({ "page.bin": "x" }).fakes,
      readAsMarkdown: () => null,
      markdownGetError: () => "docx reader: opening zip: Not a zip archive",
    });
    const response = failing.run("Tool", 5, { path: "page.bin" });
    assert.deepEqual([response.success, response.result],
      [false, "Conversion failed: docx reader: opening zip: Not a zip archive"]);
  });
});

describe("cryptography byte forms", () => {
  const hex = (b) => Buffer.from(b).toString("hex");
  const fakes = {
    cryptoHashWithBytes: (alg, data) => crypto.createHash(alg).update(data).digest(),
    cryptoHmacWithBytes: (alg, key, data) => crypto.createHmac(alg, key).update(data).digest(),
    cryptoEncrypt: () => '{"ciphertext":"q80="}',
    cryptoEd25519VerifyWithBytes: (pub, msg, sig) => (hex(pub) + hex(msg) + hex(sig) === "0102" ? "true" : "false"),
    cryptoX25519GenerateKeypair: () => '{"privateKey":"aa","publicKey":"bb"}',
  };
  const call = (params) => new Gene("crypto", fakes).run("Tool", 0, params).data;

  const cases = [
    [{ fn: "hashWithBytes", a: "sha256", b: "616263" }, crypto.createHash("sha256").update("abc").digest("hex")],
    [{ fn: "hmacWithBytes", a: "sha256", b: "6b6579", c: "00ff" }, hex(crypto.createHmac("sha256", "key").update(Buffer.from([0, 255])).digest())],
    // The host answers 0 for a failed byte result; the SDK gives an empty array.
    [{ fn: "decryptWithBytes", a: "aes-256-gcm", b: "00", c: "00", d: "00", e: "00" }, ""],
    [{ fn: "encrypt", a: "aes-256-cbc", b: "00", c: "00", d: "x" }, "ok ciphertext=q80= tag="],
    [{ fn: "encrypt", a: "aes-256-gcm", b: "00", c: "00", d: "x" }, "ok ciphertext=q80= tag="],
    [{ fn: "xchachaEncrypt", a: "00", b: "00", c: "x" }, "failed ciphertext= tag="],
    [{ fn: "x25519GenerateKeypair" }, "ok private=aa public=bb"],
    [{ fn: "ed25519VerifyWithBytes", a: "01", b: "", c: "02" }, "true"],
    [{ fn: "randomUUID" }, ""],
  ];
  for (const [params, expected] of cases) {
    test(`${params.fn}(${[params.a, params.b].filter(Boolean).join(", ")})`, () => assert.equal(call(params), expected));
  }

  test("byte arguments arrive as the exact bytes", () => {
    const gene = new Gene("crypto", fakes);
    gene.run("Tool", 0, { fn: "argon2idWithBytes", a: "00ff10", b: "0102030405060708", c: "2", d: "1024", e: "1", f: "16" });
    const [args] = gene.callsOf("cryptoArgon2idWithBytes");
    assert.deepEqual(args.map((v) => (v instanceof Uint8Array ? hex(v) : v)), ["00ff10", "0102030405060708", 2, 1024, 1, 16]);
  });
});

describe("SQL", () => {
  // A database stand-in that answers each statement with a prepared result.
  function sqlGene(resultFor) {
    const state = { last: "{}" };
    return new Gene("sqlite", {
      sqlOpen: () => "conn_1",
      sqlExec: (stmt, args) => ((state.last = resultFor(stmt, JSON.parse(args))), 1),
      sqlQuery: (stmt, args) => ((state.last = resultFor(stmt, JSON.parse(args))), 1),
      sqlGetResult: () => state.last,
      sqlGetError: () => JSON.parse(state.last).error ?? "",
      sqlClose: () => 1,
    });
  }

  test("notes are added with their values as statement arguments", () => {
    const seen = [];
    const gene = sqlGene((stmt, args) => (seen.push([stmt, args]), stmt.startsWith("INSERT") ? '{"rows_affected":1,"last_insert_id":7}' : "{}"));
    const title = 'Quote " and \\ slash';
    const content = "line one\nline two\t'; DROP TABLE notes; --";
    const response = gene.run("Tool", 1, { title, content });
    assert.deepEqual(response, { success: true, result: "Note added", data: "id 7" });
    assert.deepEqual(seen.at(-1), ["INSERT INTO notes (title, content) VALUES (?, ?)", [title, content]]);
    assert.deepEqual(gene.callsOf("sqlOpen"), [["sqlite", "notes.db"]]);
    assert.equal(gene.callsOf("sqlClose").length, 1);
  });

  test("rows are read by column name; null, numbers and strings", () => {
    const gene = sqlGene((stmt) =>
      stmt.startsWith("SELECT")
        ? JSON.stringify({
            columns: ["id", "title", "content", "created_at"],
            rows: [
              [2, "second", null, "2024-05-06"],
              [1, "first", 42, "2024-05-05"],
            ],
          })
        : "{}",
    );
    const response = gene.run("Tool", 2);
    assert.equal(response.result, "2 notes");
    assert.equal(response.data, "#2 second (2024-05-06): \n#1 first (2024-05-05): 42\n");
  });

  test("a failed statement's error reaches the answer", () => {
    const gene = sqlGene((stmt) => (stmt.startsWith("DELETE") ? '{"error":"database is locked"}' : "{}"));
    assert.deepEqual(gene.run("Tool", 4, { id: "3" }), { success: false, result: "Delete failed: database is locked", data: "" });
    assert.deepEqual(gene.run("Tool", 4, { id: "x" }).result, "Missing or invalid parameter: id");
  });

  test("counts read integers, and floats truncated", () => {
    const gene = sqlGene((stmt) =>
      stmt.includes("COUNT") ? '{"columns":["n"],"rows":[[3.9]]}' : stmt.includes("AVG") ? '{"columns":["a"],"rows":[[12.5]]}' : "{}",
    );
    assert.equal(gene.run("Tool", 5).data, "Notes: 3\nAverage content length: 12.5");
  });

  test("a database that does not open is reported", () => {
    const gene = new Gene("sqlite", { sqlOpen: () => "", sqlGetError: () => "no dataspace available for SQLite" });
    assert.deepEqual(gene.run("Tool", 0), {
      success: false,
      result: "Could not open the notes database: no dataspace available for SQLite",
      data: "",
    });
  });
});

describe("tasks", () => {
  test("a task gene without tools; a task record without a function", () => {
    const gene = new Gene("progress");
    assert.equal(gene.call("getOrluneModuleToolsLength"), 0);
    assert.equal(gene.call("getOrluneModuleTasksLength"), 2);
    assert.equal(gene.call("getOrluneTaskHasTask", 1), 0);
    gene.debug.length = 0;
    assert.deepEqual(gene.run("Task", 1, { a: "b" }), { success: false, result: "Task function is not defined", data: "" });
    assert.ok(gene.debug.includes("Getting task at index: 1 having length 2"));
    assert.equal(gene.run("Task", 0, { steps: "2" }).result, "Completed 2 steps");
  });
});

describe("edge cases", () => {
  const edge = (fakes) => new Gene("edge", fakes);

  test("icons, parameter limits and behaviour hints", () => {
    const gene = edge();
    assert.equal(gene.call("getOrluneToolIconCount", 0), 1);
    assert.equal(gene.text("getOrluneToolIconSrc", 0, 0), "data:image/png;base64,iVBORw0KGgo=");
    assert.equal(gene.text("getOrluneToolIconMimeType", 0, 0), "image/png");
    assert.deepEqual(gene.texts("getOrluneToolIconSizes", 0, 0), ["48x48", "any"]);
    assert.equal(gene.text("getOrluneToolIconMimeType", 0, 1), "");
    assert.deepEqual([gene.call("getOrluneToolParameterMinLength", 0, 0), gene.call("getOrluneToolParameterMaxLength", 0, 0)], [1, 200]);
    assert.deepEqual(
      ["ReadOnly", "Destructive", "Idempotent", "Cacheable", "OpenWorld"].map((p) => gene.call(`getOrluneTool${p}`, 0)),
      [1, 0, 1, 1, 0],
    );
    assert.deepEqual(gene.texts("getOrluneTaskParameterEnum", 0, 0), ["1", "3", "5"]);
  });

  test("secrets, flows and settings of the module", () => {
    const gene = edge();
    assert.equal(gene.call("getOrluneModuleSecretsLength"), 2);
    assert.equal(gene.text("getOrluneModuleSecret", 1), "API_TOKEN");
    assert.equal(gene.text("getOrluneModuleSecretsDescription"), "Keys of the edge-case service.");
    assert.equal(Buffer.from(gene.text("getOrluneFlowName", 0), "base64").toString(), "Edge Flow");
    assert.equal(gene.text("getOrluneFlowDefinition", 0), "e30=");
    assert.equal(gene.text("getOrluneFlowVersion", 3), "0.0.0");
    assert.deepEqual(JSON.parse(gene.text("getOrluneModuleSetting", 2)), {
      name: "ratio",
      description: "Setting ratio.",
      type: "range",
      defaultValue: "0.5",
      rangeLower: 0,
      rangeUpper: 0,
      rangeStep: 0,
      options: [],
    });
  });

  test("items without a function answer that it is not defined", () => {
    const gene = edge();
    assert.equal(gene.call("getOrluneToolHasTool", 1), 0);
    assert.deepEqual(gene.run("Tool", 1), { success: false, result: "Tool function is not defined", data: "" });
    assert.deepEqual(gene.run("Resource", 1), { success: false, result: "Resource function is not defined", data: "" });
    assert.deepEqual(gene.run("Resource", 0, { uri: "x" }), { success: true, result: "resource", data: "uri=x\n" });
  });

  test("the trap diagnostics find the parameter map and the function at their offsets", () => {
    const gene = edge();
    gene.run("Tool", 0, { text: "a" });
    const tool = gene.call("getOrluneModuleTool", 0) >>> 0;
    const view = gene.view;
    const params = view.getUint32(tool + 32, true);
    const fn = view.getUint32(tool + 36, true);
    // A Map object is six words; a function object is its table index and environment.
    assert.equal(view.getUint32(params - 4, true), 24);
    assert.equal(view.getUint32(fn - 4, true), 8);
    assert.equal(view.getUint32(gene.call("getOrluneModuleTool", 1) + 36, true), 0);
  });

  test("a gene that throws calls abort with its message, and the call traps", () => {
    const gene = edge();
    assert.throws(() => gene.run("Tool", 2), GeneTrap);
    assert.match(gene.aborts[0], /^deliberate failure {2}at assembly\/index\.ts:\d+:\d+$/);
  });

  test("non-ASCII texts and large answers cross intact", () => {
    const gene = edge();
    assert.deepEqual(gene.run("Tool", 6), { success: true, result: "Grüße 😀", data: "€ 10 — naïve café" });
    assert.equal(gene.run("Tool", 0, { text: "日本語 😀" }).data, "text=日本語 😀\n");
    assert.equal(gene.run("Tool", 5, { size: "3000000" }).data.length, 3000000);
  });

  test("setting readers", () => {
    const cases = [
      [{ text: { value: "hi" }, count: { value: 2.9 }, ratio: { value: 0.25 }, enabled: { value: true } }, "text=hi\ncount=2\nratio=0.25\nenabled=true"],
      [{ text: { value: 5 }, count: { value: "7" }, ratio: { value: 3 }, enabled: { value: "true" } }, "text=\ncount=0\nratio=3.0\nenabled=false"],
      [{}, "text=\ncount=0\nratio=0.0\nenabled=false"],
    ];
    for (const [values, expected] of cases) {
      const gene = edge({
        getSetting: (name, type) => (values[name] ? JSON.stringify({ type, ...values[name] }) : null),
        getSecret: () => "k",
      });
      assert.equal(gene.run("Tool", 7).data, `${expected}\nsecret=set`);
    }
    const notJson = edge({ getSetting: () => "oops", getSecret: () => "" });
    assert.equal(notJson.run("Tool", 7).data, "text=\ncount=0\nratio=0.0\nenabled=false\nsecret=unset");
  });

  test("sleep passes whole seconds to the host, and none for zero or less", () => {
    for (const [seconds, expected] of [["2", [[2]]], ["0", []], ["-5", []]]) {
      const gene = edge();
      gene.run("Tool", 4, { seconds });
      assert.deepEqual(gene.callsOf("systemSleep"), expected);
    }
  });

  test("a task reports progress as decimal text", () => {
    const gene = edge();
    assert.equal(gene.run("Task", 0, { items: "3" }).data, "items=3\n");
    assert.deepEqual(gene.callsOf("reportProgress"), [
      ["0.5", "half way"],
      ["1.0", "done"],
    ]);
  });
});

describe("compatibility packages", () => {
  test("form encoding, form parsing and merged headers", () => {
    const data = new Gene("compat").run("Tool", 0).data;
    assert.equal(data, "a+b=%E9&x=1&x=2%263\nvA w|2,empty,k|flag\naccept|x-one=a, b|1");
  });

  test("fetchSync sends the init's method, headers and body; body bytes win over the body", () => {
    for (const bytes of [false, true]) {
      let gene;
      gene = new Gene("compat", {
        executeHTTPRequest: () => gene.call("setHTTPUtilFetchResponseStatus", 201),
        getHTTPBodyAsString: () => "made",
        getHTTPResponseHeaders: () => '{"Content-Type":"text/plain"}',
      });
      assert.equal(gene.run("Tool", 1, { bytes: String(bytes) }).data, "201 Created ok made");
      const actions = gene.callsOf("buildHTTPRequest");
      assert.deepEqual(actions.find((a) => a[0] === "setmethod"), ["setmethod", "method", "POST"]);
      assert.deepEqual(actions.find((a) => a[0] === "setheader"), ["setheader", "content-type", "text/plain"]);
      assert.deepEqual(
        actions.filter((a) => a[0] === "setbody"),
        bytes ? [] : [["setbody", "body", "ignored"]],
      );
      assert.deepEqual(
        gene.callsOf("setHTTPRequestBodyBytes").map(([b]) => Buffer.from(b).toString()),
        bytes ? ["raw"] : [],
      );
    }
  });

  test("file-system names over the data space", () => {
    assert.equal(new Gene("compat", memoryFiles().fakes).run("Tool", 2).data, "onetwo exists");
  });

  test("a websocket that did not connect is closed and sends nothing", () => {
    const gene = new Gene("compat", { wsConnect: () => "" });
    assert.equal(gene.run("Tool", 3).data, "3 3");
    assert.deepEqual(gene.callsOf("wsSend"), []);
  });

  test("cipher objects encrypt and decrypt at final(); scryptSync is PBKDF2", () => {
    const gene = new Gene("compat", {
      cryptoHash: (alg, data) => crypto.createHash(alg).update(data).digest("hex"),
      cryptoEncrypt: (alg, key, iv, data) => JSON.stringify({ ciphertext: Buffer.from(data).toString("base64"), tag: "ab" }),
      cryptoDecrypt: (alg, key, iv, ct, tag) => (tag === "ab" ? Buffer.from(ct, "base64").toString() : ""),
      cryptoPbkdf2: (pw, salt, it, len, alg) => `${pw}/${salt}/${it}/${len}/${alg}`,
    });
    assert.equal(
      gene.run("Tool", 4).data,
      `${crypto.createHash("sha256").update("abc").digest("hex")} pending plain same`,
    );
  });
});

describe("flows embedded by the gene builder", () => {
  // The flow files behind tests/genes/flows/assembly/flows.ts, in embedding order,
  // with the texts the builder takes from each: trimmed, and defaulted when blank.
  const embedded = [
    {
      file: "greeting.orlune.gene.flow",
      name: "Greeting Flow",
      description: "Grüßt jeden Gast — auf Deutsch, 日本語 und 😀",
      version: "1.2.0",
      document: {
        name: " Greeting Flow ",
        description: "Grüßt jeden Gast — auf Deutsch, 日本語 und 😀",
        version: "1.2.0",
        blocks: [
          { name: "guest", description: "Der Name des Gastes.", type: "Input Channel Block", parameters: null },
          { name: "greeting", description: "Die Begrüßung.", type: "Output Channel Block", parameters: null },
        ],
        connections: [{ from_block: "guest", to_blocks: ["greeting"], type: 20007 }],
        inputs: ["guest"],
        outputs: [],
        providers: null,
      },
    },
    {
      file: "untitled.orlune.gene.flow",
      name: "Unnamed Flow",
      description: "No description provided.",
      version: "0.0.0",
      document: { name: "  ", description: "", version: "", blocks: [], connections: [], inputs: [], outputs: [], providers: null },
    },
  ];
  // A flow file's text as the Studio writes it: two-space indents, no final newline.
  const definition = (flow) => JSON.stringify(flow.document, null, 2);
  const b64 = (text) => Buffer.from(text, "utf8").toString("base64");

  test("the fixture's flows.ts is the text the gene builder generates", () => {
    const block = (flow, k) =>
      [
        `\t// ${flow.file}`,
        "\t{",
        `\t\tlet f${k} = new Orlune.FlowClass();`,
        `\t\tf${k}.Version = "${b64(flow.version)}";`,
        `\t\tf${k}.Name = "${b64(flow.name)}";`,
        `\t\tf${k}.Description = "${b64(flow.description)}";`,
        `\t\tf${k}.FlowDefinition = "${b64(definition(flow))}";`,
        `\t\tFlows.push(f${k});`,
        "\t}",
      ].join("\n") + "\n";
    const expected =
      "// This file is auto-generated. Do not edit directly.\n" +
      'import * as Orlune from "@orlune/sdk/assembly/index";\n\n' +
      "// Flows are read from flow folder and generated into this file during gene build process.\n\n" +
      "export const Flows: Orlune.FlowClass[] = [];\n\n" +
      "function __initFlows(): void {\n" +
      embedded.map(block).join("\n") +
      "}\n\n// Initialize and register flows at module load time.\n__initFlows();\nOrlune.Module.Flows = Flows;\n";
    const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
    assert.equal(fs.readFileSync(path.join(root, "tests/genes/flows/assembly/flows.ts"), "utf8"), expected);
  });

  test("the flow getters answer each embedded field in Base64 as written", () => {
    const gene = new Gene("flows");
    assert.equal(gene.call("getOrluneModuleFlowsLength"), embedded.length);
    embedded.forEach((flow, i) => {
      const fields = { Name: flow.name, Description: flow.description, Version: flow.version, Definition: definition(flow) };
      for (const [field, text] of Object.entries(fields)) {
        const answer = gene.text(`getOrluneFlow${field}`, i);
        assert.equal(answer, b64(text), `${flow.file} ${field}`);
        assert.equal(Buffer.from(answer, "base64").toString("utf8"), text, `${flow.file} ${field} decoded`);
      }
    });
  });
});
