// Test gene for the file host functions: the template's position and Markdown
// examples, and one tool that runs a single SDK file function chosen by "op".
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
import { position_read, position_write, truncate_file, random_access_demo } from "./FileIOExample";
import { read_as_markdown, convert_bytes_to_markdown } from "./MarkdownConvertExample";

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

function flag(ok: bool): string {
  return ok ? "true" : "false";
}

// Runs one file function; "path", "to" and "data" are its arguments.
function fileOps(params: Map<string, string>): Orlune.ToolResponse {
  const op = param(params, "op");
  const path = param(params, "path");
  const to = param(params, "to");
  const data = param(params, "data");
  const recursive = new Orlune.MkdirOptions();
  recursive.recursive = param(params, "recursive") == "true";
  const rmRecursive = new Orlune.RmdirOptions();
  rmRecursive.recursive = recursive.recursive;
  let out = "";
  if (op == "write") Orlune.WriteFile(path, data);
  else if (op == "append") Orlune.AppendFile(path, data);
  else if (op == "read") out = Orlune.ReadFile(path);
  else if (op == "delete") Orlune.DeleteFile(path);
  else if (op == "rename") Orlune.RenameFile(path, to);
  else if (op == "list") out = Orlune.ListFiles(path);
  else if (op == "readdir") out = Orlune.readdirSync(path).join("\n");
  else if (op == "exists") out = flag(Orlune.existsSync(path));
  else if (op == "mkdir") out = flag(Orlune.mkdirSync(path, recursive));
  else if (op == "rmdir") out = flag(Orlune.rmdirSync(path, rmRecursive));
  else if (op == "copy") out = flag(Orlune.copyFileSync(path, to));
  else if (op == "stat") {
    const s = Orlune.statSync(path);
    out = "size=" + s.size.toString() + " mode=" + s.mode.toString() + " isFile=" + flag(s.isFile());
    out += " isDirectory=" + flag(s.isDirectory()) + " nlink=" + s.nlink.toString() + " mtime=" + s.mtime;
  } else {
    const unknown = new Orlune.ToolResponse();
    unknown.Message = "unknown op: " + op;
    return unknown;
  }
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = op;
  response.Data = out;
  return response;
}

function makeFileOps(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "fileOps";
  tool.Title = "File Operations";
  tool.Description = "Runs one file function of the SDK.";
  tool.Version = "1.0.0";
  tool.Tool = fileOps;
  return tool;
}

Orlune.Module.Tools = [
  makeFileOps(),
  position_read,
  position_write,
  truncate_file,
  random_access_demo,
  read_as_markdown,
  convert_bytes_to_markdown,
];
