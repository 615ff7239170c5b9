// llmchat: one conversation with a model from the shell, through the provider
// layer's own client and turn. Repeats turns while the model asks for tools,
// answering with the demo tools (echo, add), and prints every reply, its
// finish reason and the turn's metadata. "llmchat image" asks the client's
// image face for one image instead and saves it, or prints its URL. The API
// key comes from the environment (LLMCHAT_API_KEY), never from the command
// line, where every user of the machine could read it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "providers/anthropic/client.h"
#include "providers/gemini/client.h"
#include "providers/mistral/client.h"
#include "providers/openai/client.h"
#include "schemas/json_fields.h"

namespace {

// Counts the first request too: after the 16th turn no more tool results are sent.
constexpr int kMaxTurns = 16;

const std::string kUsage =
    "usage: llmchat --api openai|anthropic|gemini|mistral --base-url URL --model MODEL [--tools "
    "tools.json] "
    "PROMPT\n"
    "       llmchat image --api API --base-url URL --model MODEL [--size WxH] [--out FILE] "
    "PROMPT\n"
    "The API key is read from LLMCHAT_API_KEY.\n";

int Fail(const std::string& message) {
  std::cerr << "llmchat: " << message << "\n";
  return 1;
}

// Written in the same form as a --tools file, so ReadTools parses both. The names must match those
// RunTool answers to.
const char* kDemoTools = R"([
  {"type": "function", "function": {"name": "echo", "description": "Echoes a text",
    "parameters": {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]}}},
  {"type": "function", "function": {"name": "add", "description": "Adds two numbers",
    "parameters": {"type": "object", "properties": {"a": {"type": "number"}, "b": {"type": "number"}},
                   "required": ["a", "b"]}}}
])";

// One entry that does not convert fails the whole list, rather than leaving the model with fewer
// tools than the file names. An empty list is accepted.
base::Result<std::vector<schemas::Tool>> ReadTools(const std::string& text) {
  const base::Json list = TRY(base::ParseJson(text));
  if (!list.is_array()) return base::Error("tools: not a JSON list");
  std::vector<schemas::Tool> tools;
  for (const base::Json& t : list)
    tools.push_back(TRY_WRAP("tools", schemas::FromJson<schemas::Tool>(t)));
  return tools;
}

// The demo tools' answers; an unknown tool or bad arguments answer with an
// error the model can read.
base::Json RunTool(const schemas::ToolCall& call) {
  // Empty argument text counts as an empty object, so a call without parameters is not taken for a
  // parse error.
  auto args = base::ParseJson(call.function.arguments.empty() ? "{}" : call.function.arguments);
  if (!args.ok() || !args->is_object()) return {{"error", "arguments are not a JSON object"}};
  if (call.function.name == "echo") return {{"text", base::TextOf(base::FindKey(*args, "text"))}};
  if (call.function.name == "add") {
    const base::Json* a = base::FindKey(*args, "a");
    const base::Json* b = base::FindKey(*args, "b");
    // Numbers must be JSON numbers: {"a": 2, "b": "3"} gets the error, not 5.
    if (a == nullptr || b == nullptr || !a->is_number() || !b->is_number())
      return {{"error", "add needs the numbers a and b"}};
    // Added as doubles, so 2 and 3.5 give 5.5, and whole numbers beyond 2^53 may be rounded.
    const double sum = a->get<double>() + b->get<double>();
    return {{"sum", schemas::json::Number(sum)}};
  }
  // Reached when a --tools file declares other names: the model may call them, but only echo and
  // add have an answer here.
  return {{"error", "unknown tool " + call.function.name}};
}

// Only the metadata line flushes, so a turn's output is pushed out before the next request starts.
void Print(const providers::SendMessageResult& turn, const providers::Metadata& meta) {
  if (!turn.message.content.empty()) std::cout << "reply: " << turn.message.content << "\n";
  for (const schemas::ToolCall& call : turn.message.tool_calls)
    std::cout << "tool_call: " << call.function.name << " " << call.function.arguments << "\n";
  std::cout << "finish_reason: " << turn.finish_reason << "\n";
  base::Json m = base::Json::object();
  for (const auto& [k, v] : meta)
    m[k] = v;
  std::cout << "metadata: " << base::ToJsonText(m, base::HtmlEscape::kNo) << std::endl;
}

// One image for the prompt: its bytes go to --out, a URL is printed.
int DrawImage(providers::LLMProvider& client, std::map<std::string, std::string>& flags,
              const std::string& prompt) {
  providers::ImageGenerator* images = providers::AsImageGenerator(&client);
  if (images == nullptr) return Fail("the " + client.APIType() + " client cannot draw");
  // operator[] gives an empty string for a flag that was not passed, so a missing --size goes on
  // as an empty size. It may insert, which is why `flags` is not const.
  const providers::ImageGenerationParams params{
      .prompt = prompt, .model = flags["--model"], .size = flags["--size"], .n = 1};
  auto drawn = images->GenerateImages(base::Background(), &params);
  if (!drawn.ok()) return Fail(drawn.error().message());
  if (drawn->empty()) return Fail("no image in the answer");
  const schemas::ImageContent& first = drawn->front();
  if (!first.revised_prompt.empty())
    std::cout << "revised_prompt: " << first.revised_prompt << "\n";
  // Data wins over a URL: the URL is printed only when the answer carries no bytes.
  if (first.data.empty()) {
    if (first.url.empty()) return Fail("the image has neither data nor a URL");
    std::cout << "url: " << first.url << "\n";
    return 0;
  }
  // Whether --out is needed is known only now, since an answer with a URL does without it.
  if (flags["--out"].empty()) return Fail("the image came as data: name a file with --out");
  std::ofstream out(flags["--out"], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(first.data.data()),
            static_cast<std::streamsize>(first.data.size()));
  // Closed before the check, because buffered bytes may fail to reach the disk only at this point.
  // A failed open shows in the same check, as the stream stays in its failed state.
  out.close();
  if (!out) return Fail("cannot write " + flags["--out"]);
  std::cout << "saved: " << flags["--out"] << " (" << first.mime_type << ", " << first.data.size()
            << " bytes)" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  std::string prompt;
  // Selects the image mode only as the first argument; after a flag, the same word is taken as the
  // prompt.
  const bool image = argc > 1 && std::string(argv[1]) == "image";
  for (int i = image ? 2 : 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Outside the image mode, --size and --out fall through to the unknown flag error.
    if (arg == "--api" || arg == "--base-url" || arg == "--model" || arg == "--tools" ||
        (image && (arg == "--size" || arg == "--out"))) {
      if (i + 1 == argc) return Fail(arg + " needs a value\n" + kUsage);
      // The next argument is taken as the value whatever it looks like, even if it starts with
      // "--". A repeated flag keeps its last value.
      flags[arg] = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg.starts_with("--")) {
      return Fail("unknown flag " + arg + "\n" + kUsage);
    } else if (prompt.empty()) {
      prompt = arg;
    } else {
      // A prompt of several words must be quoted in the shell, or its second word ends up here.
      return Fail("one prompt only\n" + kUsage);
    }
  }
  if (prompt.empty() || !flags.contains("--base-url") || !flags.contains("--model"))
    return Fail(kUsage);
  const std::string api = flags.contains("--api") ? flags["--api"] : "openai";
  // Checked here because the choice of factory below treats every name it does not test for as
  // openai.
  if (api != "openai" && api != "anthropic" && api != "gemini" && api != "mistral")
    return Fail("unknown API type " + api + " (known: openai, anthropic, gemini, mistral)");

  std::string tools_text = kDemoTools;
  if (!image && flags.contains("--tools")) {
    std::ifstream in(flags["--tools"], std::ios::binary);
    if (!in) return Fail("cannot read " + flags["--tools"]);
    tools_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto tools = ReadTools(tools_text);
  if (!tools.ok()) return Fail(tools.error().message());

  const char* key = std::getenv("LLMCHAT_API_KEY");
  const auto factory = api == "anthropic" ? anthropic::NewClientForAPIType
                       : api == "gemini"  ? gemini::NewClientForAPIType
                       : api == "mistral" ? mistral::NewClientForAPIType
                                          : openai::NewClientForAPIType;
  // Only openai and mistral are given a chat path; the other two get an empty one. An unset key is
  // passed as an empty string, since a std::string must not be built from a null pointer.
  auto client =
      factory("llmchat", flags["--base-url"],
              api == "openai"    ? "/chat/completions"
              : api == "mistral" ? "/v1/chat/completions"
                                 : "",
              flags["--model"], "", key != nullptr ? key : "", clients::DefaultClientConfig());
  if (!client.ok()) return Fail(client.error().message());
  // Image mode leaves before a session is made, as it sends one request and keeps no conversation.
  if (image) return DrawImage(**client, flags, prompt);
  const base::ContextPtr ctx = base::Background();
  auto session = (*client)->NewSession("You are a helpful assistant.");
  if (!session.ok()) return Fail(session.error().message());
  session->SetTools(*tools);

  // The first turn carries the user's text and no results; the later ones below carry results with
  // an empty role and text.
  providers::SendMessageResult turn = (*client)->SendMessage(ctx, *session, "user", prompt, {});
  for (int n = 1;; ++n) {
    // On failure the finish reason still goes to standard output, and the error to standard error.
    if (!turn.status.ok()) {
      std::cout << "finish_reason: " << turn.finish_reason << "\n";
      return Fail(turn.status.error().message());
    }
    Print(turn, session->metadata());
    // Any other finish reason ends the program with status 0, whatever it says about the reply.
    if (turn.finish_reason != "tool_calls") return 0;
    // Tested after printing and before running tools, so the last turn's calls are shown but not
    // answered.
    if (n == kMaxTurns) return Fail("still asking for tools after " + std::to_string(n) + " turns");
    std::vector<schemas::ToolResult> results;
    // Every call gets a result under its own id, failed ones included, so the model can match
    // answers to calls when it made several at once.
    for (const schemas::ToolCall& call : turn.message.tool_calls)
      results.push_back({call.id, call.function.name, call.function.arguments, RunTool(call)});
    // Pointers are taken only once `results` is complete: a push_back may move its elements and
    // leave earlier pointers dangling. Both vectors last until SendMessage has returned.
    std::vector<schemas::ToolResult*> refs;
    for (schemas::ToolResult& r : results)
      refs.push_back(&r);
    turn = (*client)->SendMessage(ctx, *session, "", "", refs);
  }
}
