// Drives the gene built from the project template through the export protocol:
// counts, getters, parameters, execute and the response getters.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { describe, test } from "node:test";
import { Gene, memoryFiles } from "./harness.mjs";

// Host stand-ins for the cryptography the template's examples use, on Node's crypto.
const encode = (buf, encoding) => Buffer.from(buf).toString(encoding === "base64" ? "base64" : "hex");
const cryptoFakes = {
  cryptoHash: (alg, data, enc) => encode(crypto.createHash(alg).update(data).digest(), enc),
  cryptoHmac: (alg, key, data, enc) => encode(crypto.createHmac(alg, key).update(data).digest(), enc),
  cryptoRandomBytes: (n, enc) => encode(crypto.randomBytes(n), enc),
  cryptoRandomUUID: () => crypto.randomUUID(),
  cryptoPbkdf2: (pw, salt, it, len, alg) =>
    crypto.pbkdf2Sync(pw, Buffer.from(salt, "hex"), it, len, alg).toString("hex"),
  cryptoEncrypt: (alg, key, iv, data) => {
    const c = crypto.createCipheriv(alg, Buffer.from(key, "hex"), Buffer.from(iv, "hex"));
    const ct = Buffer.concat([c.update(data, "utf8"), c.final()]);
    return JSON.stringify({ ciphertext: ct.toString("base64"), tag: c.getAuthTag().toString("hex") });
  },
  cryptoDecrypt: (alg, key, iv, ct, tag) => {
    const d = crypto.createDecipheriv(alg, Buffer.from(key, "hex"), Buffer.from(iv, "hex"));
    d.setAuthTag(Buffer.from(tag, "hex"));
    return Buffer.concat([d.update(Buffer.from(ct, "base64")), d.final()]).toString("utf8");
  },
  cryptoBase64Encode: (s) => Buffer.from(s).toString("base64"),
  cryptoBase64Decode: (s) => Buffer.from(s, "base64").toString(),
  cryptoHexEncode: (s) => Buffer.from(s).toString("hex"),
  cryptoHexDecode: (s) => Buffer.from(s, "hex").toString(),
};

const TOOLS = [
  "orluneToolExampleSecretsReadWriteFiles",
  "httpRequestSimple",
  "OAuth2 Example",
  "wsEchoTest",
  "wsConnectionInfo",
  "wsConversation",
  "wsWithAuth",
  "wsPingTest",
  "cryptoHashTest",
  "cryptoHmacTest",
  "cryptoRandomTest",
  "cryptoEncryptTest",
  "cryptoEncodingTest",
];

function templateGene(fakes = {}) {
  return new Gene("template", { ...cryptoFakes, ...fakes });
}

describe("registration reads", () => {
  const gene = templateGene({ getSetting: (name, type) => JSON.stringify({ type, value: "from host" }) });

  test("the start code runs once and reads a setting through the host", () => {
    assert.deepEqual(gene.callsOf("getSetting"), [["exampleSetting1", "string"]]);
  });

  test("counts of every kind", () => {
    const counts = ["Tools", "Prompts", "Resources", "Tasks", "Flows", "Secrets", "Settings"].map((k) =>
      gene.call(`getOrluneModule${k}Length`),
    );
    assert.deepEqual(counts, [13, 1, 1, 1, 0, 0, 7]);
  });

  test("tool names in registration order, each with a function", () => {
    assert.deepEqual(
      TOOLS.map((_, i) => gene.text("getOrluneToolName", i)),
      TOOLS,
    );
    for (let i = 0; i < TOOLS.length; i++) assert.equal(gene.call("getOrluneToolHasTool", i), 1);
  });

  test("tool properties and the debug line each getter leaves", () => {
    gene.debug.length = 0;
    const props = {
      version: gene.text("getOrluneToolVersion", 0),
      title: gene.text("getOrluneToolTitle", 0),
      taskSupport: gene.text("getOrluneToolTaskSupport", 0),
      readOnly: gene.call("getOrluneToolReadOnly", 0),
      destructive: gene.call("getOrluneToolDestructive", 0),
      openWorld: gene.call("getOrluneToolOpenWorld", 0),
      oauthReadOnly: gene.call("getOrluneToolReadOnly", 2),
    };
    assert.deepEqual(props, {
      version: "1.0.0",
      title: "Orlune Tool",
      taskSupport: "optional",
      readOnly: 0,
      destructive: 1,
      openWorld: 1,
      oauthReadOnly: 1,
    });
    assert.equal(gene.debug.length, 7);
    assert.equal(gene.debug[0], "Getting tool at index: 0 having length 13");
  });

  test("an index outside the list reads as a fresh default record", () => {
    for (const idx of [13, -1]) {
      assert.equal(gene.text("getOrluneToolVersion", idx), "0.0.0");
      assert.equal(gene.text("getOrluneToolName", idx), "");
      assert.equal(gene.text("getOrluneToolTaskSupport", idx), "forbidden");
      assert.equal(gene.call("getOrluneToolDestructive", idx), 1);
      assert.equal(gene.call("getOrluneToolOpenWorld", idx), 1);
      assert.equal(gene.call("getOrluneToolHasTool", idx), 1);
      assert.equal(gene.call("getOrluneToolParameterCount", idx), 0);
    }
    assert.equal(gene.text("getOrlunePromptName", 5), "");
    assert.equal(gene.text("getOrluneTaskVersion", 5), "0.0.0");
    assert.equal(gene.call("getOrluneTaskHasTask", 5), 0);
    assert.equal(gene.text("getOrluneModuleSetting", 7), "");
    assert.equal(gene.text("getOrluneModuleSecret", 0), "");
  });

  test("tool parameters: names, defaults, enums, lengths; out of range gives empty values", () => {
    const hash = TOOLS.indexOf("cryptoHashTest");
    assert.equal(gene.call("getOrluneToolParameterCount", hash), 2);
    assert.equal(gene.text("getOrluneToolParameterName", hash, 1), "algorithm");
    assert.equal(gene.text("getOrluneToolParameterDefault", hash, 1), "sha256");
    assert.deepEqual(gene.texts("getOrluneToolParameterEnum", hash, 1), [
      "md5",
      "sha1",
      "sha256",
      "sha384",
      "sha512",
      "sha3-256",
      "sha3-512",
    ]);
    assert.equal(gene.text("getOrluneToolParameterName", hash, 2), "");
    assert.deepEqual(gene.texts("getOrluneToolParameterEnum", hash, 9), []);
    assert.equal(gene.call("getOrluneToolParameterRequired", hash, 9), 0);
    assert.equal(gene.call("getOrluneToolIconCount", hash), 0);
    assert.equal(gene.text("getOrluneToolIconSrc", hash, 0), "");
    assert.deepEqual(gene.texts("getOrluneToolIconSizes", hash, 0), []);
  });

  test("prompt parameters", () => {
    const read = (j) => ({
      name: gene.text("getOrlunePromptParameterName", 0, j),
      required: gene.call("getOrlunePromptParameterRequired", 0, j),
      maxLength: gene.call("getOrlunePromptParameterMaxLength", 0, j),
      values: gene.texts("getOrlunePromptParameterEnum", 0, j),
    });
    assert.equal(gene.call("getOrlunePromptParameterCount", 0), 3);
    assert.deepEqual(read(0), { name: "param 1", required: 1, maxLength: -1, values: ["option1", "option2", "option3"] });
    assert.deepEqual(read(1), { name: "param 2", required: 0, maxLength: 100, values: [] });
    assert.deepEqual(read(2), { name: "param 3", required: 1, maxLength: 75, values: ["optionA", "optionB"] });
    assert.equal(gene.text("getOrlunePromptTitle", 0), "Orlune Prompt");
  });

  test("task and resource properties", () => {
    assert.equal(gene.text("getOrluneTaskName", 0), "taskProgressExample");
    assert.equal(gene.text("getOrluneTaskTitle", 0), "Task Progress Example");
    assert.deepEqual(
      ["ReadOnly", "Destructive", "Idempotent", "OpenWorld", "HasTask"].map((p) => gene.call(`getOrluneTask${p}`, 0)),
      [1, 0, 1, 0, 1],
    );
    assert.equal(gene.text("getOrluneTaskParameterName", 0, 0), "steps");
    assert.equal(gene.text("getOrluneTaskParameterDefault", 0, 0), "5");
    assert.equal(gene.text("getOrluneResourceName", 0), "orluneResource");
    assert.equal(gene.text("getOrluneResourceMimeType", 0), "text/plain");
  });

  test("settings are JSON objects with the keys in order; an unknown kind reads as invalid", () => {
    const settings = Array.from({ length: 7 }, (_, i) => gene.text("getOrluneModuleSetting", i));
    assert.equal(
      settings[0],
      '{"name":"exampleSetting1","description":"A single line of text.","type":"string","defaultValue":"defaultValue1",' +
        '"rangeLower":0.0,"rangeUpper":0.0,"rangeStep":0.0,"options":[]}',
    );
    const parsed = settings.map((s) => JSON.parse(s));
    assert.deepEqual(
      parsed.map((s) => s.type),
      ["string", "number", "boolean", "list", "range", "text", "invalid"],
    );
    assert.deepEqual(parsed[3].options, ["option1", "option2", "option3"]);
    assert.deepEqual([parsed[4].rangeLower, parsed[4].rangeUpper, parsed[4].rangeStep], [1, 10, 1]);
    assert.equal(parsed[5].defaultValue, "First line\nSecond line\nThird line");
  });
});

describe("running items", () => {
  test("the secrets tool masks both secrets and works in the data space", () => {
    const space = memoryFiles();
    const secrets = { Secret1: "abcdefgh", Secret2: "xyz" };
    const gene = templateGene({ ...space.fakes, getSecret: (name) => secrets[name] });
    const response = gene.run("Tool", 0);
    assert.deepEqual(response, { success: true, result: "Tool executed successfully", data: "Secrets ab...gh ****" });
    assert.deepEqual([...space.files.keys()], ["secret2-renamed.txt"]);
    assert.equal(space.files.get("secret2-renamed.txt").toString(), "****");
    assert.ok(gene.debug.includes("Read back: ab...gh"));
  });

  test("a host text answer of 0 reads as empty", () => {
    const gene = templateGene({ getSecret: () => null, ...memoryFiles().fakes });
    assert.equal(gene.run("Tool", 0).data, "Secrets **** ****");
  });

  test("the execute trace names the tool, its parameters and the response", () => {
    const gene = templateGene();
    gene.debug.length = 0;
    gene.run("Tool", TOOLS.indexOf("cryptoEncodingTest"), { text: "hi" });
    const trace = gene.debug.filter((l) => !l.startsWith("Getting tool"));
    assert.deepEqual(trace, [
      "ToolID: 12",
      "Executing tool: cryptoEncodingTest with params: ",
      "Tool parameters:",
      " - text: hi",
      "Tool execution completed: cryptoEncodingTest with params: [object Map]",
      "Tool response: true, Encodings computed",
    ]);
  });

  test("crypto examples through the host's cryptography", () => {
    const gene = templateGene();
    const hash = gene.run("Tool", TOOLS.indexOf("cryptoHashTest"), { text: "abc", algorithm: "sha1" });
    assert.ok(hash.data.includes("sha1 (hex): a9993e364706816aba3e25717850c26c9cd0d89d"));
    assert.ok(hash.data.includes(`sha256 (hex): ${crypto.createHash("sha256").update("abc").digest("hex")}`));
    const encoding = gene.run("Tool", TOOLS.indexOf("cryptoEncodingTest"));
    assert.ok(encoding.data.startsWith("Base64: SGVsbG8sIE9ybHVuZSE=\nBase64 decoded: Hello, Orlune!\n"));
    for (const params of [{ text: "secret message" }, { text: "secret message", password: "pw" }]) {
      const sealed = gene.run("Tool", TOOLS.indexOf("cryptoEncryptTest"), params);
      assert.equal(sealed.success, true, sealed.result);
      assert.ok(sealed.data.endsWith("Decrypted: secret message"));
    }
    const pbkdf2 = gene.callsOf("cryptoPbkdf2");
    assert.equal(pbkdf2.length, 1);
    assert.deepEqual([pbkdf2[0][0], pbkdf2[0][1].length, pbkdf2[0][2], pbkdf2[0][3], pbkdf2[0][4]], ["pw", 32, 100000, 32, "sha256"]);
  });

  test("the HTTP example sends its request step by step and reads what the host called back", () => {
    let gene;
    gene = templateGene({
      executeHTTPRequest: () => {
        gene.call("setHTTPUtilFetchResponseStatus", 200);
        gene.call("setHTTPUtilFetchResponseHeader", gene.writeString("Content-Type"), gene.writeString("text/html"));
      },
      getHTTPBodyAsString: () => "<html>hello</html>",
      regexMatch: (p, t) => (new RegExp(p).test(t) ? 1 : 0),
      regexMatchAll: (p, t) => {
        const matches = t.match(new RegExp(p, "g"));
        return matches ? JSON.stringify({ matches }) : "{}";
      },
    });
    const response = gene.run("Tool", 1);
    assert.equal(response.success, true);
    assert.equal(
      response.data,
      "Headers: Authorization, Accept-Language, Cookie\nStatus: 200\n<html>hello</html>\nMatch: true\n" +
        "MatchAll: 10.0.0.1, 10.0.0.2",
    );
    assert.deepEqual(gene.callsOf("buildHTTPRequest"), [
      ["reset", "", ""],
      ["seturl", "url", "https://orlune.example/"],
      ["setmethod", "method", "GET"],
      ["setbody", "body", ""],
      ["setheader", "Authorization", "Bearer <your token>"],
      ["setheader", "Accept-Language", "en-US"],
      ["setheader", "Cookie", "session=example"],
      ["setheader", "Content-Language", "en-US"],
      ["setuseragent", "OrluneGene/1.0", ""],
    ]);
    assert.deepEqual(gene.traces, [
      'MatchAll result: {"matches":["10.0.0.1","10.0.0.2"]}',
      "Match 0: 10.0.0.1",
      "Match 1: 10.0.0.2",
    ]);
  });

  test("the OAuth2 example hands the client settings to the host and fails on a non-2xx status", () => {
    let gene;
    gene = templateGene({ executeHTTPRequest: () => gene.call("setHTTPUtilFetchResponseStatus", 401) });
    const response = gene.run("Tool", 2);
    assert.equal(response.success, false);
    assert.ok(response.result.includes("401"));
    const oauth = gene.callsOf("buildHTTPRequest").filter((a) => a[0] === "setoauth2");
    assert.deepEqual(
      oauth.map((a) => a[1]),
      ["flow", "clientid", "clientsecret", "authurl", "tokenurl", "scopes"],
    );
    assert.deepEqual(oauth[5], ["setoauth2", "scopes", "openid profile"]);
    assert.ok(!gene.debug.some((l) => l.includes("YOUR_CLIENT_SECRET")), "the client secret reached the trace");
  });

  test("the prompt lists the parameters it received", () => {
    const gene = templateGene();
    const response = gene.run("Prompt", 0, { "param 1": "option2", "param 3": "optionB" });
    assert.equal(response.success, true);
    assert.ok(response.data.endsWith("Parameters:\nKey: param 1, Value: option2\nKey: param 3, Value: optionB"));
  });

  test("parameters last until the next clear", () => {
    const gene = templateGene();
    gene.call("setOrlunePromptParam", 0, gene.writeString("kept"), gene.writeString("yes"));
    const withKept = gene.readString(gene.call("getOrlunePromptResponseData", gene.call("executeOrlunePrompt", 0)));
    assert.ok(withKept.includes("Key: kept, Value: yes"));
    assert.ok(!gene.run("Prompt", 0, {}).data.includes("kept"));
  });

  test("the resource answers its fixed text", () => {
    const response = templateGene().run("Resource", 0);
    assert.equal(response.success, true);
    assert.match(response.data, /Markdown table of three example people/);
  });

  const progressCases = [
    { steps: "3", expected: 3 },
    { steps: "50", expected: 20 },
    { steps: "0", expected: 5 },
    { steps: "-2", expected: 5 },
    { steps: "many", expected: 5 },
  ];
  for (const { steps, expected } of progressCases) {
    test(`the progress task with steps=${steps} reports ${expected} steps`, () => {
      const gene = templateGene();
      const response = gene.run("Task", 0, { steps });
      assert.deepEqual(response, {
        success: true,
        result: `Completed ${expected} steps`,
        data: `Completed ${expected} steps`,
      });
      const reports = gene.callsOf("reportProgress");
      assert.equal(reports.length, expected);
      assert.deepEqual(reports.at(-1), ["1.0", `Processing step ${expected} of ${expected}`]);
      assert.equal(Number(reports[0][0]), 1 / expected);
    });
  }

  test("large and many parameters arrive intact", () => {
    const gene = templateGene();
    const params = {};
    for (let i = 0; i < 300; i++) params[`key ${i}`] = `${i}:`.padEnd(1 + ((i * 7919) % 30000), "é");
    const lines = gene.run("Prompt", 0, params).data.split("\n").slice(2);
    assert.equal(lines.length, 300);
    for (const line of lines) {
      const [, key, value] = line.match(/^Key: (.*), Value: (.*)$/s);
      assert.equal(params[key], value);
    }
  });
});
