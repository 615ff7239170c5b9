// Test gene that reaches every host function the SDK declares, so its module
// imports the whole host-function set. Its one tool is not meant to be run for a
// result; it exists so the import list can be checked.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
import {
  getOrluneSecretForVariant,
  getOrluneSecretVariants,
  getOrluneSettingStringForVariant,
  getOrluneSettingVariants,
} from "@orlune/sdk/assembly/core";

function touchAll(params: Map<string, string>): Orlune.ToolResponse {
  let out = getOrluneSecretForVariant("v", "s", "k") + getOrluneSettingStringForVariant("v", "s");
  out += getOrluneSecretVariants().join(",") + getOrluneSettingVariants().join(",");

  const response = Orlune.HTTP.Fetch("https://example.test/");
  out += response.GetBodyAsString() + response.GetHeader("ETag") + response.GetAllHeaders().size.toString();
  out += response.GetBodyAsBytes().length.toString();

  const multi = new Orlune.httpMultiUtil();
  multi.BuildRequestWithBytes("https://example.test/", "POST", new Uint8Array(1));
  Orlune.ExecuteAllMultiHTTPRequests();
  const multiResponse = multi.GetResponse();
  out += multiResponse.GetBodyAsString() + multiResponse.GetHeader("ETag");
  out += multiResponse.GetAllHeaders().size.toString() + multiResponse.GetBodyAsBytes().length.toString();

  const ws = new Orlune.WebSocket();
  ws.setHeader("a", "b");
  ws.clearHeaders();
  ws.connectWithHeaders("wss://example.test/");

  const re = new Orlune.Regex("a+");
  out += re.Match("aa") ? "match" : "";
  out += re.MatchAll("aa").join(",");
  out += Orlune.getOrluneSettingInteger("n").toString();

  const result = new Orlune.ToolResponse();
  result.Success = true;
  result.Data = out;
  return result;
}

function makeTool(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "touchAll";
  tool.Tool = touchAll;
  return tool;
}

Orlune.Module.Tools = [makeTool()];
