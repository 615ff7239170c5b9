// A model client for tests that only knows its provider and model names.
#pragma once

#include <string>

#include "providers/llm_provider.h"

namespace flowmanager::testing {

// A client that only knows its names: the graph reads nothing else of it.
class NamedClient : public providers::LLMProvider {
 public:
  // The two names come back from GetProviderName and ModelName; a test passes its own when it has
  // to tell clients apart.
  explicit NamedClient(std::string provider = "Local", std::string model = "tiny")
      : provider_(std::move(provider)), model_(std::move(model)) {}
  // Fixed, like Provider below, whatever provider name was given: the default client is "Local" by
  // name and "openai" by type.
  std::string APIType() const override { return "openai"; }
  base::Result<schemas::ChatResponse> Chat(const base::ContextPtr&,
                                           const schemas::ChatParams&) override {
    return Unused();
  }
  base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr&, const schemas::ChatParams&) override {
    return Unused();
  }
  base::Result<std::vector<std::string>> GetModels() override { return Unused(); }
  std::string GetProviderName() const override { return provider_; }
  std::string ModelName() const override { return model_; }
  std::string Provider() const override { return "openai"; }
  base::Result<providers::ChatSession> NewSession(const std::string&) const override {
    return Unused();
  }
  // The result type here is a plain struct, so the error goes into its last field beside the
  // finish reason "error"; the session is left untouched.
  providers::SendMessageResult SendMessage(const base::ContextPtr&, providers::ChatSession&,
                                           const std::string&, const std::string&,
                                           const std::vector<schemas::ToolResult*>&) override {
    return {{}, "error", Unused()};
  }
  bool SupportChatStream() const override { return false; }

 private:
  std::string provider_;
  std::string model_;
  // Returns a bare Error, which converts to the differing Result types of the methods above, so
  // one helper serves them.
  static base::Error Unused() { return base::Error("not used by the flow graph"); }
};

}  // namespace flowmanager::testing
