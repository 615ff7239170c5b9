// Tools that drive the SQL host functions step by step and hand their raw
// answers back, so a test sees exactly what a gene sees, on any engine.
import * as Orlune from "@orlune/sdk/assembly/index";

@external("sql", "sqlOpen")
declare function rawOpen(driver: string, dsn: string): string | null;
@external("sql", "sqlClose")
declare function rawClose(id: string): u32;
@external("sql", "sqlExec")
declare function rawExec(statement: string, args: string): u32;
@external("sql", "sqlQuery")
declare function rawQuery(statement: string, args: string): u32;
@external("sql", "sqlGetResult")
declare function rawResult(): string | null;
@external("sql", "sqlGetError")
declare function rawError(): string | null;

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

function orNull(text: string | null): string {
  return text == null ? "<null>" : text;
}

function answer(ok: bool, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = ok ? "ok" : "failed";
  response.Data = data;
  return response;
}

// One step: its fields are separated by tabs: "open<TAB>driver<TAB>dsn",
// "exec<TAB>sql<TAB>args", "query<TAB>sql<TAB>args", "result", "error",
// "close<TAB>id", and "sdk<TAB>sql" (the first cell through the SDK's result
// reader, as integer and as text).
function step(fields: string[]): string {
  const op = fields[0];
  const a = fields.length > 1 ? fields[1] : "";
  const b = fields.length > 2 ? fields[2] : "";
  if (op == "open") return orNull(rawOpen(a, b));
  if (op == "exec") return rawExec(a, b).toString();
  if (op == "query") return rawQuery(a, b).toString();
  if (op == "result") return orNull(rawResult());
  if (op == "error") return orNull(rawError());
  if (op == "close") return rawClose(a).toString();
  if (op == "sdk") {
    const result = Orlune.SQL_Query(a) ? Orlune.SQL_GetResult() : new Orlune.SQLResult();
    return result.getInt(0, 0).toString() + " " + result.getString(0, 0);
  }
  return "unknown step " + op;
}

// "steps": one step a line; answers one line per step.
function stepsRun(params: Map<string, string>): Orlune.ToolResponse {
  const lines = param(params, "steps").split("\n");
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].length == 0) continue;
    out.push(step(lines[i].split("\t")));
  }
  return answer(true, out.join("\n"));
}

// The statements of the benchmark, on one connection: "phase" "setup" makes the
// table, "insert" adds "n" rows from id "from", "lookup" reads "n" rows by id
// from "from". "ph" is the engine's placeholder for the first argument ("?" or "$1").
function benchRun(params: Map<string, string>): Orlune.ToolResponse {
  const id = orNull(rawOpen(param(params, "driver"), param(params, "dsn")));
  if (id.length == 0) return answer(false, orNull(rawError()));
  const phase = param(params, "phase");
  const n = I32.parseInt(param(params, "n"));
  const from = I64.parseInt(param(params, "from"));
  const ph = param(params, "ph");
  const ph2 = ph == "?" ? "?" : "$2";
  let done = 0;
  if (phase == "setup") {
    rawExec("DROP TABLE IF EXISTS bench", "[]");
    done = rawExec("CREATE TABLE bench (id BIGINT PRIMARY KEY, v TEXT)", "[]");
  } else if (phase == "insert") {
    rawExec("BEGIN", "[]");
    for (let i = 0; i < n; i++) {
      const k = from + i;
      done += rawExec("INSERT INTO bench (id, v) VALUES (" + ph + ", " + ph2 + ")",
                      "[" + k.toString() + ",\"value " + k.toString() + "\"]");
    }
    rawExec("COMMIT", "[]");
  } else if (phase == "lookup") {
    for (let i = 0; i < n; i++) {
      const k = from + i;
      if (rawQuery("SELECT v FROM bench WHERE id = " + ph, "[" + k.toString() + "]") == 1 &&
          orNull(rawResult()).length > 0) {
        done++;
      }
    }
  }
  rawClose(id);
  return answer(true, done.toString());
}

function textParameter(name: string): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = name;
  p.Required = false;
  return p;
}

function makeTool(
  name: string,
  parameters: string[],
  run: (params: Map<string, string>) => Orlune.ToolResponse,
): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = name;
  tool.Title = name;
  tool.Description = name;
  tool.Version = "1.0.0";
  const list: Orlune.ToolParameter[] = [];
  for (let i = 0; i < parameters.length; i++) list.push(textParameter(parameters[i]));
  tool.Parameters = list;
  tool.Tool = run;
  return tool;
}

export const sqlSteps = makeTool("sqlSteps", ["steps"], stepsRun);
export const sqlBench = makeTool("sqlBench", ["driver", "dsn", "phase", "n", "from", "ph"], benchRun);
