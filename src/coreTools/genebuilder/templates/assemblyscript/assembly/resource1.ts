// Example resource: a fixed text.
import * as Orlune from "@orlune/sdk/assembly/index";

function run(params: Map<string, string>): Orlune.ResourceResponse {
  const response = new Orlune.ResourceResponse();
  response.Success = true;
  response.Message = "Resource read";
  response.Data =
    "Create a Markdown table of three example people with the columns name, age and city.";
  return response;
}

function makeResource(): Orlune.ResourceClass {
  const resource = new Orlune.ResourceClass();
  resource.Name = "orluneResource";
  resource.Title = "Orlune Resource";
  resource.Description = "An example resource with a fixed text.";
  resource.Version = "1.0.0";
  resource.MimeType = "text/plain";
  resource.Resource = run;
  return resource;
}

export const orluneResource = makeResource();
