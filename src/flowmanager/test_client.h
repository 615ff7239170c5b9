// A model client for tests that only knows its provider and model names.
#pragma once

#include <string>

#include "providers/llm_provider.h"

namespace flowmanager::testing {

// A client that only knows its names: the graph reads nothing else of it.
class NamedClient : public providers::LLMProvider {
 public:
  // Both names have defaults, so a test can build a client with no arguments; a single argument
  // sets the provider and leaves the model as "tiny".
  explicit NamedClient(std::string provider = "Local", std::string model = "tiny")
      : provider_(std::move(provider)), model_(std::move(model)) {}
  // Fixed whatever the constructor got, as is Provider(); the chosen provider name comes back only
  // from GetProviderName().
  std::string APIType() const override { return "openai"; }
  base::Status AppendToSession(const base::ContextPtr&, const std::string&,
                               const schemas::ChatMessage&) override {
    return Unused();
  }
  base::Result<schemas::ChatResponse> Chat(const base::ContextPtr&,
                                           const schemas::ChatParams&) override {
    return Unused();
  }
  base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr&, const schemas::ChatParams&) override {
    return Unused();
  }
  base::Status EndSession(const base::ContextPtr&, const std::string&) override { return Unused(); }
  // The return type has no place for an error, so this gives a default value where its neighbours
  // fail.
  providers::Metadata GetMetadata() const override { return {}; }
  base::Result<std::vector<std::string>> GetModels() override { return Unused(); }
  std::string GetProviderName() const override { return provider_; }
  base::Result<std::vector<schemas::ChatMessage>> GetSessionHistory(const base::ContextPtr&,
                                                                    const std::string&) override {
    return Unused();
  }
  std::string ModelName() const override { return model_; }
  std::string Provider() const override { return "openai"; }
  providers::SendMessageResult SendMessage(const std::string&, const std::string&,
                                           const std::string&,
                                           const std::vector<schemas::ToolResult*>&) override {
    // The failure travels inside the result struct here, beside an empty first member and the text
    // "error".
    return {{}, "error", Unused()};
  }
  // The setters return nothing and so cannot report Unused(); a call is accepted and has no
  // effect, and a test cannot tell from the client that it was made.
  void SetHistoryKeepLastN(int) override {}
  void SetHistorySummarizer(int, providers::Summarizer) override {}
  void SetSessionOverrides(const std::string&,
                           std::optional<schemas::ChatParamOverrides>) override {}
  void SetTools(const std::string&, const std::vector<schemas::Tool>&) override {}
  base::Result<std::string> StartSession(const base::ContextPtr&, const std::string&) override {
    return Unused();
  }
  // Agrees with ChatStream(), which returns an error on every call.
  bool SupportChatStream() const override { return false; }

 private:
  std::string provider_;
  std::string model_;
  // One error serves every failing method, because it converts to a plain Status as well as to a
  // Result of whatever type the method returns.
  static base::Error Unused() { return base::Error("not used by the flow graph"); }
};

}  // namespace flowmanager::testing
