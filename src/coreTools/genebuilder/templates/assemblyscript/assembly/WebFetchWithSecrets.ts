// Example tool (not registered by index.ts): fetches a URL and sends gene secrets
// as request headers. The secrets come from the application's vault at call time;
// they are never written into the gene's source or its debug output.
//
// To use it, import webFetchWithSecrets in index.ts and add it to Orlune.Module.Tools,
// and declare the secrets: Orlune.Module.Secrets = ["API_KEY", "API_TOKEN"].
import * as Orlune from "@orlune/sdk/assembly/index";

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

function run(params: Map<string, string>): Orlune.ToolResponse {
  const url = params.has("url") ? params.get("url").trim() : "";
  if (url.length == 0) return answer(false, "Missing required parameter: url", "");
  const client = new Orlune.httpUtil();
  const apiKey = Orlune.getOrluneSecret("API_KEY");
  if (apiKey.length > 0) client.SetHeader("X-API-KEY", apiKey);
  const apiToken = Orlune.getOrluneSecret("API_TOKEN");
  if (apiToken.length > 0) client.SetHeader("Authorization", "Bearer " + apiToken);
  const response = client.Fetch(url);
  const ok = response.Status >= 200 && response.Status <= 299;
  return answer(ok, ok ? "Request completed" : "Request failed with status " + response.Status.toString(), response.GetBodyAsString());
}

function makeTool(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "webFetchWithSecrets";
  tool.Title = "Web Fetch (with Vault Secrets)";
  tool.Description = "Fetches a URL, sending the API_KEY and API_TOKEN secrets as headers when they are set.";
  tool.Version = "1.0.0";
  tool.ReadOnly = true;
  tool.Destructive = false;
  const url = new Orlune.ToolParameter();
  url.Name = "url";
  url.Description = "The URL to fetch.";
  url.Required = true;
  tool.Parameters = [url];
  tool.Tool = run;
  return tool;
}

export const webFetchWithSecrets = makeTool();
