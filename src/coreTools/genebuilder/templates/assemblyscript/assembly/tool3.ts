// Example tool: an HTTP request signed in with OAuth2. The host runs the sign-in
// in the desktop browser and keeps the tokens; the gene only names the client.
import * as Orlune from "@orlune/sdk/assembly/index";

function makeConfig(): Orlune.httpOAuth2Config {
  const config = new Orlune.httpOAuth2Config();
  config.Flow = "PKCE";
  // Replace both with the values of your own registered OAuth2 client.
  config.ClientID = "YOUR_CLIENT_ID.apps.googleusercontent.com";
  config.ClientSecret = "YOUR_CLIENT_SECRET";
  config.AuthURL = "https://accounts.google.com/o/oauth2/v2/auth";
  config.TokenURL = "https://oauth2.googleapis.com/token";
  config.Scopes = ["openid", "profile"];
  return config;
}

const oauth2Config = makeConfig();

function run(params: Map<string, string>): Orlune.ToolResponse {
  // Never print the client secret.
  Orlune.DebugPrintln(
    "OAuth2 flow " + oauth2Config.Flow + ", client " + oauth2Config.ClientID.substring(0, 8) + "..., scopes " +
      oauth2Config.Scopes.join(" "),
  );
  const http = Orlune.HTTP;
  http.SetOAuth2Config(oauth2Config);
  http.SetUserAgent("OrluneGene/1.0");
  http.SetHeader("Accept", "application/json");
  const response = http.Fetch("https://openidconnect.googleapis.com/v1/userinfo");

  const result = new Orlune.ToolResponse();
  if (response.Status >= 200 && response.Status <= 299) {
    result.Success = true;
    result.Message = "User info received";
    result.Data = response.GetBodyAsString();
  } else {
    result.Success = false;
    result.Message = "Request failed with status " + response.Status.toString();
  }
  return result;
}

function makeTool(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "OAuth2 Example";
  tool.Title = "OAuth2 Fetch";
  tool.Description = "Signs in with OAuth2 and reads the user's profile.";
  tool.Version = "1.0.0";
  tool.ReadOnly = true;
  tool.Tool = run;
  return tool;
}

export const oauth2Example = makeTool();
