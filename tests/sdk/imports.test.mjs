// Every built gene imports only what the host offers, with the host's signatures,
// and exports the interface the host reads and runs genes through.
import assert from "node:assert/strict";
import { test } from "node:test";
import { builtGeneNames, geneBytes, hostImports } from "./harness.mjs";
import { expectedSignature, importedFunctions } from "./wasm-interface.mjs";

const hostByName = new Map(hostImports.imports.map((spec) => [spec.name, spec]));
const genes = builtGeneNames();

// Exports the host calls. getOrluneModuleSettingsDescription is left out: the SDK
// keeps no settings description and the host treats the export as optional.
const moduleExports = [
  "getOrluneModuleToolsLength",
  "getOrluneModuleTasksLength",
  "getOrluneModulePromptsLength",
  "getOrluneModuleResourcesLength",
  "getOrluneModuleFlowsLength",
  "getOrluneModuleSecretsDescription",
  "getOrluneModuleSecretsLength",
  "getOrluneModuleSecret",
  "getOrluneModuleSettingsLength",
  "getOrluneModuleSetting",
  "getOrluneModuleTool",
];
const runExports = (kind) => [
  `clearOrlune${kind}Params`,
  `setOrlune${kind}Param`,
  `executeOrlune${kind}`,
  `getOrlune${kind}ResponseSuccess`,
  `getOrlune${kind}ResponseMessage`,
  `getOrlune${kind}ResponseData`,
];
const parameterExports = (kind) =>
  ["Count", "Name", "Description", "Default", "Required", "Enum", "MaxLength", "MinLength"].map(
    (p) => `getOrlune${kind}Parameter${p}`,
  );
const iconExports = (kind) => ["Count", "Src", "MimeType", "Sizes"].map((p) => `getOrlune${kind}Icon${p}`);
const itemExports = [
  ...["HasTool", "Name", "Title", "Description", "Version", "ReadOnly", "Destructive", "Idempotent", "Cacheable", "OpenWorld", "TaskSupport"].map(
    (p) => `getOrluneTool${p}`,
  ),
  ...parameterExports("Tool"),
  ...iconExports("Tool"),
  ...runExports("Tool"),
  ...["HasTask", "Name", "Title", "Description", "Version", "ReadOnly", "Destructive", "Idempotent", "OpenWorld"].map(
    (p) => `getOrluneTask${p}`,
  ),
  ...parameterExports("Task"),
  ...iconExports("Task"),
  ...runExports("Task"),
  ...["Name", "Description", "Title", "Version"].map((p) => `getOrlunePrompt${p}`),
  ...parameterExports("Prompt"),
  ...runExports("Prompt"),
  ...["Name", "Description", "MimeType"].map((p) => `getOrluneResource${p}`),
  ...runExports("Resource"),
  ...["Name", "Description", "Version", "Definition"].map((p) => `getOrluneFlow${p}`),
  "setHTTPUtilFetchResponseStatus",
  "setHTTPUtilFetchResponseHeader",
  "setMultiHTTPUtilFetchResponseStatus",
  "setMultiHTTPUtilFetchResponseHeader",
  "__new",
  "__collect",
];

test("the genes under test were built", () => {
  for (const name of ["template", "surface", "crypto", "fileio", "sqlite", "progress", "edge", "compat", "flows"]) {
    assert.ok(genes.includes(name), `${name}.wasm missing`);
  }
});

test("host-imports.json lists the 122 host functions once each", () => {
  assert.equal(hostImports.imports.length, 122);
  assert.equal(hostByName.size, 122);
  assert.ok(hostByName.has("println") && hostByName.has("profile"));
  for (const spec of hostImports.imports) {
    assert.ok(hostImports.hostModules.includes(spec.module), `${spec.name}: module ${spec.module}`);
  }
});

for (const name of genes) {
  test(`${name}: imports only env.abort, env.trace and host functions, with the host's signatures`, () => {
    const imports = importedFunctions(geneBytes(name));
    for (const imp of imports) {
      const where = `${imp.module}.${imp.name}`;
      assert.ok(imp.params, `${where} is not a function import`);
      if (imp.module === "env") {
        assert.ok(hostImports.envImports.includes(imp.name), `unexpected ${where}`);
        continue;
      }
      const spec = hostByName.get(imp.name);
      assert.ok(spec, `unknown host function ${where}`);
      assert.ok(hostImports.hostModules.includes(imp.module), `unknown host module in ${where}`);
      assert.deepEqual({ params: imp.params, results: imp.results }, expectedSignature(spec), where);
    }
  });

  test(`${name}: exports the gene interface`, () => {
    const module = new WebAssembly.Module(geneBytes(name));
    const exports = new Map(WebAssembly.Module.exports(module).map((e) => [e.name, e.kind]));
    for (const e of [...moduleExports, ...itemExports]) assert.equal(exports.get(e), "function", e);
    for (const g of ["TYPE_STRING", "TYPE_ARRAYBUFFER", "TYPE_BYTES"]) assert.equal(exports.get(g), "global", g);
    assert.equal(exports.get("memory"), "memory");
  });
}

test("the surface gene reaches every host function from its SDK module", () => {
  const imports = importedFunctions(geneBytes("surface")).filter((i) => i.module !== "env");
  const seen = new Map();
  for (const imp of imports) seen.set(imp.name, [...(seen.get(imp.name) ?? []), imp.module]);
  const missing = hostImports.imports.filter((spec) => !seen.has(spec.name)).map((spec) => spec.name);
  assert.deepEqual(missing, []);
  for (const spec of hostImports.imports) {
    assert.ok(seen.get(spec.name).includes(spec.module), `${spec.name} not imported from ${spec.module}`);
  }
});

test("the class ids the host allocates with are the gene's string, ArrayBuffer and Uint8Array ids", () => {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(geneBytes("edge")), stubImports("edge"));
  const { TYPE_STRING, TYPE_ARRAYBUFFER, TYPE_BYTES } = instance.exports;
  // AssemblyScript's fixed ids: ArrayBuffer 1, String 2; Uint8Array comes later and differs from both.
  assert.equal(TYPE_ARRAYBUFFER.value, 1);
  assert.equal(TYPE_STRING.value, 2);
  assert.ok(TYPE_BYTES.value > 2);
});

// Imports that do nothing, for instantiating a module whose start code only fills records.
function stubImports(name) {
  const imports = {};
  for (const imp of WebAssembly.Module.imports(new WebAssembly.Module(geneBytes(name)))) {
    imports[imp.module] ??= {};
    imports[imp.module][imp.name] = () => 0;
  }
  return imports;
}
