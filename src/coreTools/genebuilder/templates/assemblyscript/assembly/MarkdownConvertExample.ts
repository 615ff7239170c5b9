// Example tools (not registered by index.ts): documents as Markdown. The host
// converts CSV, text, HTML, DOCX, ODT, XLSX, ODS, EPUB, PDF and more.
import * as Orlune from "@orlune/sdk/assembly/index";

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

// A failed conversion answers with the reader's own reason; an empty document
// is a success with nothing in it.
function converted(markdown: string): Orlune.ToolResponse {
  const error = Orlune.markdownError();
  if (error.length > 0) return answer(false, "Conversion failed: " + error, "");
  return answer(true, markdown.length > 0 ? "Converted" : "Nothing converted", markdown);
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

function readAsMarkdownRun(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  if (path.length == 0) return answer(false, "Missing required parameter: path", "");
  return converted(Orlune.readFileAsMarkdown(path));
}

function convertBytesRun(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  if (path.length == 0) return answer(false, "Missing required parameter: path", "");
  const extension = param(params, "extension", ".html");
  const size = Orlune.statSync(path).size;
  const bytes = Orlune.readBytesAt(path, 0, size).data;
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  return converted(Orlune.convertBytesToMarkdown(buffer, extension));
}

class ReadAsMarkdownTool extends Orlune.ToolClass {
  constructor() {
    super();
    this.Name = "read_as_markdown";
    this.Title = "Read as Markdown";
    this.Description = "Reads a document of the data space as Markdown.";
    this.Version = "1.0.0";
    this.ReadOnly = true;
    this.Destructive = false;
    this.OpenWorld = false;
    this.Parameters = [textParameter("path", "Document in the data space.", true)];
    this.Tool = readAsMarkdownRun;
  }
}

class ConvertBytesTool extends Orlune.ToolClass {
  constructor() {
    super();
    this.Name = "convert_bytes_to_markdown";
    this.Title = "Convert Bytes to Markdown";
    this.Description = "Converts the bytes of a file to Markdown, taking the format from the given extension.";
    this.Version = "1.0.0";
    this.ReadOnly = true;
    this.Destructive = false;
    this.OpenWorld = false;
    this.Parameters = [
      textParameter("path", "File in the data space.", true),
      textParameter("extension", "Format of the bytes, with its dot.", false, ".html"),
    ];
    this.Tool = convertBytesRun;
  }
}

export const read_as_markdown = new ReadAsMarkdownTool();
export const convert_bytes_to_markdown = new ConvertBytesTool();

// To offer these tools, in index.ts:
//   import { read_as_markdown, convert_bytes_to_markdown } from "./MarkdownConvertExample";
//   Orlune.Module.Tools = [ ...the other tools..., read_as_markdown, convert_bytes_to_markdown ];
