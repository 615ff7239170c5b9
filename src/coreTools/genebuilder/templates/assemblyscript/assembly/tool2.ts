// Example tool: an HTTP request with headers, and regular expressions.
import * as Orlune from "@orlune/sdk/assembly/index";

const WEB_SITE = "https://orlune.example/";

function run(params: Map<string, string>): Orlune.ToolResponse {
  const http = Orlune.HTTP;
  http.SetUserAgent("OrluneGene/1.0");
  http.SetHeader("Authorization", "Bearer <your token>");
  http.SetHeader("Accept-Language", "en-US");
  http.SetHeader("Cookie", "session=example");
  let out = "Headers: " + http.GetHeaderKeys().join(", ") + "\n";
  http.SetHeader("Content-Language", http.GetHeader("Accept-Language"));

  const response = http.Fetch(WEB_SITE);
  out += "Status: " + response.Status.toString() + "\n";
  out += response.GetBodyAsString() + "\n";

  const ipv4 = new Orlune.Regex("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b");
  out += "Match: " + (ipv4.Match("192.168.1.1") ? "true" : "false") + "\n";
  const all = ipv4.MatchAll("Servers 10.0.0.1 and 10.0.0.2 answered.");
  out += "MatchAll: " + all.join(", ");

  const result = new Orlune.ToolResponse();
  result.Success = true;
  result.Message = "Request completed";
  result.Data = out;
  return result;
}

function makeTool(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "httpRequestSimple";
  tool.Title = "Orlune Tool 2";
  tool.Description = "Fetches a web page with custom headers and matches IPv4 addresses with regular expressions.";
  tool.Version = "1.0.0";
  tool.Tool = run;
  return tool;
}

export const httpRequestSimple = makeTool();
