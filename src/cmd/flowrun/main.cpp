// flowrun FILE --input TEXT [--fake-llm SCRIPT.json] [--data-dir DIR] [--memory-bound MIB]:
// loads the flow file,
// enters TEXT through its Input blocks and prints one JSON object per line:
// {"trace": ...} for each progress report as it happens, then {"answer": ...}
// for each answer (text, labels, content parts), or {"error": ...} when the
// run failed (exit status 1).
//
// With --fake-llm, providers of the API type "fake" answer from the script
// (see flowmanager/testing/fake_client.h) instead of a model, the internal
// tool of flowmanager/testing/fake_tools.h is offered, and a last line
// {"fake_sends": [...]} shows what the fake model was sent.
//
// With --data-dir, blocks that keep files (such as copies of generated
// pictures) keep them under DIR instead of nowhere.
//
// With --memory-bound, the run may keep MIB mebibytes (messages, traces,
// conversations) instead of the default bound before it fails.
//
// The flow's providers speak the app's four dialects ("openai", "anthropic",
// "gemini", "mistral"). The API key comes from the environment
// (FLOWRUN_API_KEY), never from the command line, where every user of the
// machine could read it; when it is unset, a provider keeps the key the
// keyring holds for it.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "flowmanager/testing/fake_tools.h"
#include "providers/anthropic/client.h"
#include "providers/gemini/client.h"
#include "providers/mistral/client.h"
#include "providers/openai/client.h"
#include "providers/registry.h"
#include "registrymanager/config.h"
#include "toolmanager/toolmanager.h"

namespace {

std::mutex print_lock;

void Print(const base::OrderedJson& line) {
  std::lock_guard guard(print_lock);
  std::cout << line.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace) << "\n"
            << std::flush;
}

int Fail(const std::string& message) {
  Print({{"error", message}});
  return 1;
}

base::OrderedJson Answer(flowmanager::FlowMessageType& message) {
  base::OrderedJson out = base::OrderedJson::object();
  const flowmanager::PayloadView payload = message.GetPayload();
  base::OrderedJson parts = base::OrderedJson::array();
  if (const auto* llm = std::get_if<const flowmanager::LLMFlowMessagePayload*>(&payload)) {
    out["text"] = (*llm)->message;
    for (const auto& part : (*llm)->content_parts)
      parts.push_back(part);
  } else {
    out["text"] = flowmanager::FormatPayload(&message);
  }
  out["labels"] = message.GetLabels();
  out["parts"] = std::move(parts);
  return out;
}

// The app's four dialects, each making its clients with `key` when one is given.
base::Status RegisterDialects(providers::Registry& registry, const std::string& key) {
  const struct {
    const char* name;
    providers::ClientFactory factory;
    providers::ModelLister lister;
  } dialects[] = {{"openai", openai::NewClientForAPIType, openai::GetModels},
                  {"anthropic", anthropic::NewClientForAPIType, anthropic::GetModels},
                  {"gemini", gemini::NewClientForAPIType, gemini::GetModels},
                  {"mistral", mistral::NewClientForAPIType, mistral::GetModels}};
  for (const auto& d : dialects) {
    auto factory = [key, make = d.factory](const std::string& provider, const std::string& base_url,
                                           const std::string& chat_endpoint,
                                           const std::string& model, const std::string& models_url,
                                           const std::string& stored_key,
                                           const clients::ClientConfig& config) {
      return make(provider, base_url, chat_endpoint, model, models_url,
                  key.empty() ? stored_key : key, config);
    };
    TRY(registry.RegisterAPIType(d.name, factory, d.lister));
  }
  return base::Ok();
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> fake_path;
  std::optional<std::uint64_t> memory_bound;
  bool usage_ok = argc >= 4 && argc % 2 == 0 && std::string(argv[2]) == "--input";
  for (int i = 4; usage_ok && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--fake-llm") {
      fake_path = argv[i + 1];
    } else if (option == "--data-dir") {
      registrymanager::CurrentConfig().data_dir = argv[i + 1];
    } else if (option == "--memory-bound") {
      std::uint64_t mib = 0;
      const std::string_view value = argv[i + 1];
      const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), mib);
      usage_ok = failed == std::errc() && end == value.data() + value.size() && mib > 0 &&
                 mib < (std::uint64_t{1} << 44);
      memory_bound = mib << 20;
    } else {
      usage_ok = false;
    }
  }
  if (!usage_ok) {
    std::cerr << "usage: flowrun FILE --input TEXT [--fake-llm SCRIPT.json] [--data-dir DIR]"
                 " [--memory-bound MIB]\n";
    return 2;
  }
  const std::filesystem::path path = argv[1];
  // Bounded as every reader of flow files is: a huge file is refused before it is read.
  const auto text = flowmanager::ReadFlowFile(path.string());
  if (!text.ok()) return Fail(text.error().message());

  flowmanager::testing::FakeScriptPtr script;
  if (fake_path) {
    const auto script_text = ReadFile(*fake_path);
    if (!script_text) return Fail("cannot read " + *fake_path);
    auto document = base::ParseJson(*script_text);
    if (!document.ok()) return Fail(*fake_path + ": " + document.error().message());
    auto parsed = flowmanager::testing::ParseFakeScript(*document);
    if (!parsed.ok()) return Fail(parsed.error().message());
    script = *parsed;
    auto registered =
        flowmanager::testing::RegisterFakeAPIType(providers::DefaultRegistry(), script);
    if (!registered.ok()) return Fail(registered.error().message());
    auto tools = flowmanager::testing::AddFakeTools(toolmanager::DefaultToolManager());
    if (!tools.ok()) return Fail(tools.error().message());
  }

  const char* key = std::getenv("FLOWRUN_API_KEY");
  if (auto registered = RegisterDialects(providers::DefaultRegistry(), key != nullptr ? key : "");
      !registered.ok()) {
    return Fail(registered.error().message());
  }
  if (auto registered = flowmanager::blocks::RegisterBlockKinds(); !registered.ok()) {
    return Fail(registered.error().message());
  }
  auto flow = flowmanager::LoadFlowFromStringWithDir(*text, path.parent_path().string());
  if (!flow.ok()) return Fail(flow.error().message());
  (*flow)->SetTracer(
      [](flowmanager::Clock::time_point, std::string_view source, const std::string& report) {
        Print({{"trace", {{"source", std::string(source)}, {"text", report}}}});
      });
  (void)(*flow)->SetTimeout(std::chrono::hours(100));
  if (memory_bound) (*flow)->SetMemoryBound(*memory_bound);

  auto answers = (*flow)->Input(flowmanager::Value(std::string(argv[3])));
  const auto print_sends = [&script] {
    if (script == nullptr) return;
    Print({{"fake_sends", flowmanager::testing::FakeSendsToJson(script->Sends())}});
  };
  if (!answers.ok()) {
    print_sends();
    return Fail(answers.error().message());
  }
  for (const auto& answer : *answers)
    Print({{"answer", Answer(*answer)}});
  print_sends();
  return 0;
}
