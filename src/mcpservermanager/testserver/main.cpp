// mcp_test_server: a hosted MCP server with a small fixed set of items, for tests and
// benchmarks that drive it from outside.
//
//   mcp_test_server [--transport http|sse|stdio] [--address HOST:PORT] [--page-size N]
//                   [--json-response] [--heartbeat-ms N] [--poll-interval-ms N]
//
// Over HTTP it prints "listening on HOST:PORT" once it accepts connections.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "genemanager/session/session_kv.h"
#include "mcpservermanager/mcp_server.h"
#include "mcpservermanager/session_ids.h"

namespace {

namespace mcp = platform::mcp;
using base::Json;
using mcpservermanager::MCPServer;

struct Flags {
  std::string transport = "http";
  // Port 0 lets the system choose a free port, and the line printed at the start tells which one
  // it was.
  std::string address = "127.0.0.1:0";
  // Small enough that listings need several pages: the six tools of AddItems take three.
  std::size_t page_size = 2;
  bool json_response = false;
  int heartbeat_ms = 60000;
  int poll_interval_ms = 100;
};

// Sessions ended so far; their values live in the gene runtime's key-value store.
struct SessionData {
  // Guards `ended`, which the session-ended hook raises while the "stats" tool may be reading it.
  std::mutex mu;
  int ended = 0;
};

// An error text made here is still a tool result, unlike a base::Error returned by a handler.
mcp::CallToolResult Text(std::string text, bool is_error = false) {
  mcp::CallToolResult r;
  r.content.push_back(mcp::TextContent(std::move(text)));
  r.is_error = is_error;
  return r;
}

// Builds the "properties" of a schema. The names key and value give
// {"key":{"type":"string"},"value":{"type":"string"}}.
Json StringProperties(std::initializer_list<const char*> names) {
  Json props = Json::object();
  for (const char* n : names)
    props[n] = {{"type", "string"}};
  return props;
}

mcp::Tool MakeTool(std::string name, std::string description, Json properties,
                   std::vector<std::string> required = {}) {
  mcp::Tool t;
  t.name = std::move(name);
  t.description = std::move(description);
  t.input_schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // With nothing required the key is left out of the schema instead of being written as an empty
  // array.
  if (!required.empty()) t.input_schema["required"] = required;
  return t;
}

// The handler keeps no state, so "echo" and the tools added at run time can each have one of their
// own.
mcp::ToolHandler Echo() {
  return [](const mcp::RequestContext& rc, const Json& args) -> base::Result<mcp::CallToolResult> {
    // Only a caller that sent a progress token gets the three reports, 1 to 3 out of 3.
    if (!rc.progress_token().is_null()) {
      for (int i = 1; i <= 3; ++i)
        (void)rc.SendProgress(i, 3, "echo step " + std::to_string(i));
    }
    // Work that takes a while after its last progress report.
    if (const int delay = args.value("delay_ms", 0); delay > 0) {
      // Waiting on the context instead of sleeping ends the delay early when the call is
      // cancelled. The result of the wait is not looked at, so the text is returned either way.
      rc.context()->WaitUntil(base::SteadyClock::now() + std::chrono::milliseconds(delay));
    }
    return Text(args.value("text", ""));
  };
}

void AddItems(MCPServer& server, SessionData& data) {
  mcp::Server& engine = server.engine();
  mcp::Tool echo =
      MakeTool("echo", "Returns the text it is given", StringProperties({"text"}), {"text"});
  // Described in the schema but not required: a call without it is answered with no delay.
  echo.input_schema["properties"]["delay_ms"] = {{"type", "number"}};
  engine.AddTool(echo, Echo());
  engine.AddTool(
      MakeTool("add_tool", "Adds an echo tool under a new name", StringProperties({"name"}),
               {"name"}),
      [&engine](const mcp::RequestContext&, const Json& args) -> base::Result<mcp::CallToolResult> {
        const std::string name = args.value("name", "");
        // Changes the tool list from within a call, while clients are connected. The new tool's
        // schema names "text" without requiring it, and a call that leaves it out gets an empty
        // text back.
        engine.AddTool(MakeTool(name, "Added at run time", StringProperties({"text"})), Echo());
        return Text("added " + name);
      });
  engine.AddTool(
      MakeTool("remove_tool", "Removes a tool", StringProperties({"name"}), {"name"}),
      [&engine](const mcp::RequestContext&, const Json& args) -> base::Result<mcp::CallToolResult> {
        // The answer is "removed" whether or not a tool of that name existed.
        engine.DeleteTools({args.value("name", "")});
        return Text("removed");
      });

  mcp::Tool slow = MakeTool("slow_task", "Works through steps, reporting progress",
                            {{"steps", {{"type", "number"}}}, {"step_ms", {{"type", "number"}}}});
  // Offers the tool for task-augmented calls only, which also relies on the tasks capability set
  // in main.
  slow.task_support = mcp::TaskSupport::kRequired;
  engine.AddTool(
      slow,
      [](const mcp::RequestContext& rc, const Json& args) -> base::Result<mcp::CallToolResult> {
        // Without arguments this makes 3 steps of 50 ms, about 150 ms in all. With 0 steps or
        // fewer the loop is skipped and the answer comes at once.
        const int steps = args.value("steps", 3);
        const int step_ms = args.value("step_ms", 50);
        for (int i = 1; i <= steps; ++i) {
          // Both reports come before the wait, so they name the step in progress. The status
          // message is for clients that poll the task, the progress report for those that sent a
          // token.
          rc.SetTaskStatusMessage("step " + std::to_string(i) + " of " + std::to_string(steps));
          (void)rc.SendProgress(i, steps, "step " + std::to_string(i));
          // The wait returns true when the context ends before the deadline. The task then stops
          // with an error naming the step it was in, without waiting out the rest.
          if (rc.context()->WaitUntil(base::SteadyClock::now() +
                                      std::chrono::milliseconds(step_ms))) {
            return base::Error("cancelled at step " + std::to_string(i));
          }
        }
        return Text("finished " + std::to_string(steps) + " steps");
      });

  engine.AddTool(
      MakeTool("kv_set", "Keeps a value for this session", StringProperties({"key", "value"}),
               {"key", "value"}),
      [](const mcp::RequestContext& rc, const Json& args) -> base::Result<mcp::CallToolResult> {
        // Values are filed under the calling session's id, in the store that the eviction hook
        // added in main clears. A session that ends therefore no longer counts in "kv_sessions".
        const bool kept = genemanager::SessionKV().Set(
            rc.session_id(), "mcp-test-server", args.value("key", ""), args.value("value", ""));
        return Text(kept ? "stored" : "refused", !kept);
      });
  engine.AddTool(MakeTool("stats", "Counts sessions, tasks and kept values", Json::object()),
                 [&engine, &data](const mcp::RequestContext&,
                                  const Json&) -> base::Result<mcp::CallToolResult> {
                   // The lock is needed for `ended` only. The other counts are read one after
                   // another and can change in between, so the four are not a single snapshot.
                   std::lock_guard lock(data.mu);
                   Json stats = {{"sessions", engine.SessionCount()},
                                 {"tasks", engine.TaskCount()},
                                 {"kv_sessions", genemanager::SessionKV().SessionCount()},
                                 {"ended", data.ended}};
                   return Text(stats.dump());
                 });

  engine.AddPrompt(
      mcp::Prompt{"greeting", "", "Greets someone", {{"name", "Who to greet", true}}, {}},
      [](const mcp::RequestContext&,
         const mcp::PromptArguments& args) -> base::Result<mcp::GetPromptResult> {
        auto it = args.find("name");
        // Marking the argument as required in the record describes it to clients. The handler
        // still checks for itself, and a missing name becomes a protocol error, not a greeting.
        if (it == args.end())
          return mcp::ProtocolError(mcp::errc::kInvalidParams, "name is required");
        mcp::GetPromptResult r;
        r.description = "Greets someone";
        r.messages.push_back({"user", mcp::TextContent("Hello, " + it->second + "!")});
        return r;
      });

  auto read_greeting =
      [](const mcp::RequestContext&,
         const mcp::ReadResourceRequest& req) -> base::Result<mcp::ReadResourceResult> {
    mcp::ReadResourceResult r;
    r.contents.push_back({req.uri, "text/plain",
                          "Hello, " + req.arguments.value("name", std::string("nobody")) + "!",
                          std::nullopt});
    return r;
  };
  (void)engine.AddResourceTemplate(
      mcp::ResourceTemplate{
          .uri_template = "greeting://{name}", .name = "greeting", .mime_type = "text/plain"},
      read_greeting);
  engine.AddResource(
      mcp::Resource{.uri = "info://server", .name = "info", .mime_type = "text/plain"},
      [](const mcp::RequestContext&,
         const mcp::ReadResourceRequest& req) -> base::Result<mcp::ReadResourceResult> {
        mcp::ReadResourceResult r;
        r.contents.push_back({req.uri, "text/plain", "mcp test server", std::nullopt});
        return r;
      });
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: mcp_test_server [--transport http|sse|stdio] [--address HOST:PORT]\n"
      "       [--page-size N] [--json-response] [--heartbeat-ms N] [--poll-interval-ms N]\n");
  // Differs from the 1 returned when the server cannot be made or started, so a calling script can
  // tell a wrong command line from a failure.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves `i` over the value so that the loop does not take it for a flag. With nothing left it
    // gives an empty text: "--transport" as the last word matches no transport and ends in
    // Usage().
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--transport") {
      flags.transport = value();
    } else if (arg == "--address") {
      flags.address = value();
    } else if (arg == "--page-size") {
      flags.page_size = std::stoul(value());
    } else if (arg == "--json-response") {
      flags.json_response = true;
    } else if (arg == "--heartbeat-ms") {
      flags.heartbeat_ms = std::stoi(value());
    } else if (arg == "--poll-interval-ms") {
      flags.poll_interval_ms = std::stoi(value());
    } else {
      return Usage();
    }
  }
  int type;
  if (flags.transport == "http") {
    type = mcpservermanager::ServerTypeStreamableHTTP;
  } else if (flags.transport == "sse") {
    type = mcpservermanager::ServerTypeSSE;
  } else if (flags.transport == "stdio") {
    type = mcpservermanager::ServerTypeStdIO;
  } else {
    return Usage();
  }

  platform::mcp::ServerOptions options;
  options.page_size = flags.page_size;
  options.capabilities.tasks = true;
  options.capabilities.resources_subscribe = true;
  options.tasks.poll_interval_ms = flags.poll_interval_ms;
  mcpservermanager::ServerEnvironment env;
  env.heartbeat = std::chrono::milliseconds(flags.heartbeat_ms);
  // Without the flag the environment keeps its default response mode.
  if (flags.json_response) env.response_mode = platform::mcp::ResponseMode::kJson;

  auto server = mcpservermanager::NewServer(type, "mcp-test-server", "1.0.0", flags.address,
                                            std::nullopt, options, env);
  if (!server.ok()) {
    std::fprintf(stderr, "mcp_test_server: %s\n", server.error().message().c_str());
    return 1;
  }
  SessionData data;
  // Comes before the counting hook because hooks run in the order they were added. By the time
  // "stats" shows a higher "ended", the session's values are already gone.
  mcpservermanager::EvictGeneSessionDataWhenSessionsEnd();
  mcpservermanager::AddSessionEndedHook([&data](const std::string&) {
    std::lock_guard lock(data.mu);
    ++data.ended;
  });
  // Done before listening, so the first client to connect finds the full set of items.
  AddItems(**server, data);

  // Listening is a step of its own so that the address can be printed before Start begins serving.
  // Over stdio there is no address, and standard output belongs to the protocol, so nothing is
  // printed.
  if (type != mcpservermanager::ServerTypeStdIO) {
    if (auto listening = (*server)->Listen(); !listening.ok()) {
      std::fprintf(stderr, "mcp_test_server: %s\n", listening.error().message().c_str());
      return 1;
    }
    // Cutting at the last colon keeps those inside an IPv6 host: "[::1]:0" gives "[::1]". The port
    // comes from the server, since the flag may say 0.
    const std::string host = flags.address.substr(0, flags.address.rfind(':'));
    std::printf("listening on %s:%d\n", host.c_str(), (*server)->ListeningPort());
    // Output to a pipe is normally buffered in blocks, so without the flush a program waiting for
    // this line might not see it while the server runs.
    std::fflush(stdout);
  }
  auto status = (*server)->Start();
  // Only over stdio does a failed Start decide the exit code. An HTTP server that got as far as
  // listening ends with 0.
  if (!status.ok() && type == mcpservermanager::ServerTypeStdIO) {
    std::fprintf(stderr, "mcp_test_server: %s\n", status.error().message().c_str());
    return 1;
  }
  return 0;
}
