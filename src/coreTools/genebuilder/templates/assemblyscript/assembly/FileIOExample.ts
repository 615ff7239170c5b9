// Example tools (not registered by index.ts): reading and writing files at a
// position, and truncating them. Paths are relative to the gene's data space.
import * as Orlune from "@orlune/sdk/assembly/index";

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

function param(params: Map<string, string>, name: string, fallback: string = ""): string {
  return params.has(name) && params.get(name).length > 0 ? params.get(name) : fallback;
}

function textParameter(name: string, description: string, required: bool, fallback: string = ""): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = description;
  p.Required = required;
  p.Default = fallback;
  return p;
}

function hexByte(b: u8): string {
  return (<u32>b).toString(16).padStart(2, "0");
}

/** Sixteen bytes a line: offset, hex bytes, printable characters. */
export function hexDump(data: Uint8Array, offset: i64 = 0): string {
  let out = "";
  for (let line = 0; line < data.length; line += 16) {
    let hex = "";
    let text = "";
    for (let i = line; i < min(line + 16, data.length); i++) {
      hex += hexByte(data[i]) + " ";
      text += data[i] >= 0x20 && data[i] < 0x7f ? String.fromCharCode(data[i]) : ".";
    }
    out += (offset + line).toString(16).padStart(8, "0") + "  " + hex.padEnd(48, " ") + " " + text + "\n";
  }
  return out;
}

function positionReadRun(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  if (path.length == 0) return answer(false, "Missing required parameter: path", "");
  const position = I64.parseInt(param(params, "position", "0"));
  const length = I64.parseInt(param(params, "length", "64"));
  const result = Orlune.readBytesAt(path, position, length);
  return answer(true, "Read " + result.bytesRead.toString() + " bytes", hexDump(result.data, position));
}

function positionWriteRun(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  if (path.length == 0) return answer(false, "Missing required parameter: path", "");
  const position = I64.parseInt(param(params, "position", "0"));
  const written = Orlune.writeStringAt(path, param(params, "text"), position);
  return answer(written > 0, "Wrote " + written.toString() + " bytes", "");
}

function truncateRun(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  if (path.length == 0) return answer(false, "Missing required parameter: path", "");
  const length = I64.parseInt(param(params, "length", "0"));
  const ok = Orlune.truncateFileSync(path, length);
  return answer(ok, ok ? "Truncated to " + length.toString() + " bytes" : "Truncate failed", "");
}

function demoRun(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path", "random_access_demo.bin");
  Orlune.truncateFileSync(path, 0);
  Orlune.writeStringAt(path, "AAAABBBBCCCCDDDD", 0);
  let out = "Written: AAAABBBBCCCCDDDD\n";
  for (let slice = 0; slice < 4; slice++) {
    out += "Slice " + slice.toString() + ": " + Orlune.readStringAt(path, slice * 4, 4) + "\n";
  }
  Orlune.writeStringAt(path, "xxxx", 4);
  Orlune.writeStringAt(path, "yyyy", 8);
  out += "After overwriting at 4 and 8: " + Orlune.readStringAt(path, 0, 16) + "\n";
  Orlune.truncateFileSync(path, 8);
  out += "After truncating to 8: " + Orlune.readStringAt(path, 0, 16) + "\n";
  Orlune.writeStringAt(path, "END", 12);
  const all = Orlune.readBytesAt(path, 0, 32);
  out += "After writing past the end (the gap reads as zero bytes):\n" + hexDump(all.data);
  return answer(true, "Random access demo done", out);
}

// Each tool is a class that fills the SDK's record in its constructor.

class PositionReadTool extends Orlune.ToolClass {
  constructor() {
    super();
    this.Name = "position_read";
    this.Title = "Read at Position";
    this.Description = "Reads bytes of a file at a position and shows them as a hex dump.";
    this.Version = "1.0.0";
    this.ReadOnly = true;
    this.Destructive = false;
    this.OpenWorld = false;
    this.Parameters = [
      textParameter("path", "File in the data space.", true),
      textParameter("position", "Byte position to start at.", false, "0"),
      textParameter("length", "Number of bytes to read.", false, "64"),
    ];
    this.Tool = positionReadRun;
  }
}

class PositionWriteTool extends Orlune.ToolClass {
  constructor() {
    super();
    this.Name = "position_write";
    this.Title = "Write at Position";
    this.Description = "Writes a text into a file at a byte position.";
    this.Version = "1.0.0";
    this.OpenWorld = false;
    this.Parameters = [
      textParameter("path", "File in the data space.", true),
      textParameter("position", "Byte position to write at.", false, "0"),
      textParameter("text", "Text to write.", true),
    ];
    this.Tool = positionWriteRun;
  }
}

class TruncateTool extends Orlune.ToolClass {
  constructor() {
    super();
    this.Name = "truncate_file";
    this.Title = "Truncate File";
    this.Description = "Cuts a file to a length.";
    this.Version = "1.0.0";
    this.OpenWorld = false;
    this.Parameters = [
      textParameter("path", "File in the data space.", true),
      textParameter("length", "New length in bytes.", false, "0"),
    ];
    this.Tool = truncateRun;
  }
}

class RandomAccessDemoTool extends Orlune.ToolClass {
  constructor() {
    super();
    this.Name = "random_access_demo";
    this.Title = "Random Access Demo";
    this.Description = "Writes, reads in slices, overwrites, truncates and extends a demo file.";
    this.Version = "1.0.0";
    this.OpenWorld = false;
    this.Parameters = [textParameter("path", "Demo file in the data space.", false, "random_access_demo.bin")];
    this.Tool = demoRun;
  }
}

export const position_read = new PositionReadTool();
export const position_write = new PositionWriteTool();
export const truncate_file = new TruncateTool();
export const random_access_demo = new RandomAccessDemoTool();

// To offer these tools, in index.ts:
//   import { position_read, position_write, truncate_file, random_access_demo } from "./FileIOExample";
//   Orlune.Module.Tools = [ ...the other tools..., position_read, position_write, truncate_file, random_access_demo ];
