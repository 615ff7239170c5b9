// Test gene for OAuth2 sign-in: requests through the SDK's client with the
// OAuth2 settings given as parameters, and a logout. The host signs in; the
// gene only names the client and sees what its request brought back.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

function answer(data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "ok";
  response.Data = data;
  return response;
}

function configure(params: Map<string, string>): void {
  const config = new Orlune.httpOAuth2Config();
  config.Flow = param(params, "flow");
  config.ClientID = param(params, "clientid");
  config.ClientSecret = param(params, "clientsecret");
  config.AuthURL = param(params, "authurl");
  config.TokenURL = param(params, "tokenurl");
  config.Scopes = param(params, "scopes").split(" ");
  config.CallbackURL = param(params, "callbackurl");
  config.SessionID = param(params, "sessionid");
  Orlune.HTTP.SetOAuth2Config(config);
}

// Answers "<status>|<body>".
function fetch(params: Map<string, string>): Orlune.ToolResponse {
  configure(params);
  const response = Orlune.HTTP.Fetch(param(params, "url"));
  return answer(response.Status.toString() + "|" + response.GetBodyAsString());
}

function logout(params: Map<string, string>): Orlune.ToolResponse {
  configure(params);
  Orlune.HTTP.OAuth2Logout();
  return answer("logged out");
}

const names = ["url", "flow", "clientid", "clientsecret", "authurl", "tokenurl", "scopes", "callbackurl", "sessionid"];

function tool(name: string, run: (params: Map<string, string>) => Orlune.ToolResponse): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  for (let i = 0; i < names.length; i++) {
    const p = new Orlune.ToolParameter();
    p.Name = names[i];
    p.Description = "The " + names[i] + ".";
    t.Parameters.push(p);
  }
  t.Name = name;
  t.Title = "OAuth2 " + name;
  t.Description = "Drives an OAuth2 " + name + ".";
  t.Version = "1.0.0";
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [tool("fetch", fetch), tool("logout", logout)];
