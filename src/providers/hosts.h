// Where each LLM service is reached: scheme, host and (where not the default)
// port, without a path. The built-in provider definitions and the capability
// catalogue both build their URLs from these, so a move of a service is one edit.
#pragma once

#include <string_view>

namespace providers::hosts {

inline constexpr std::string_view k01AI = "https://api.01.ai";
inline constexpr std::string_view kAI21 = "https://api.ai21.com";
inline constexpr std::string_view kAlephAlpha = "https://api.aleph-alpha.com";
inline constexpr std::string_view kAlibaba = "https://dashscope.aliyuncs.com";
inline constexpr std::string_view kAnthropic = "https://api.anthropic.com";
inline constexpr std::string_view kBaichuan = "https://api.baichuan-ai.com";
inline constexpr std::string_view kByteDance = "https://ark.cn-beijing.volces.com";
inline constexpr std::string_view kCohere = "https://api.cohere.com";
inline constexpr std::string_view kCore42 = "https://api.core42.ai";
inline constexpr std::string_view kDeepInfra = "https://api.deepinfra.com";
inline constexpr std::string_view kDeepSeek = "https://api.deepseek.com";
inline constexpr std::string_view kFireworks = "https://api.fireworks.ai";
inline constexpr std::string_view kGitHubModels = "https://models.github.ai";
inline constexpr std::string_view kGemini = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kGroq = "https://api.groq.com";
inline constexpr std::string_view kHuggingFace = "https://huggingface.co";
inline constexpr std::string_view kKrutrim = "https://cloud.olakrutrim.com";
inline constexpr std::string_view kMiniMax = "https://api.minimax.chat";
inline constexpr std::string_view kMistral = "https://api.mistral.ai";
inline constexpr std::string_view kMoonshot = "https://api.moonshot.cn";
// A server on the user's own machine, plain http.
inline constexpr std::string_view kOllama = "http://localhost:11434";
inline constexpr std::string_view kOpenAI = "https://api.openai.com";
inline constexpr std::string_view kOpenRouter = "https://openrouter.ai";
inline constexpr std::string_view kOVHcloud = "https://oai.endpoints.kepler.ai.cloud.ovh.net";
inline constexpr std::string_view kPerplexity = "https://api.perplexity.ai";
inline constexpr std::string_view kReplicate = "https://api.replicate.com";
inline constexpr std::string_view kSarvam = "https://api.sarvam.ai";
inline constexpr std::string_view kScaleway = "https://api.scaleway.ai";
inline constexpr std::string_view kSenseTime = "https://api.sensenova.cn";
inline constexpr std::string_view kStability = "https://api.stability.ai";
inline constexpr std::string_view kStepFun = "https://api.stepfun.com";
inline constexpr std::string_view kTogether = "https://api.together.xyz";
inline constexpr std::string_view kXAI = "https://api.x.ai";
inline constexpr std::string_view kZhipu = "https://open.bigmodel.cn";
// Zhipu publishes its model list as an API description on its documentation site.
inline constexpr std::string_view kZhipuDocs = "https://docs.bigmodel.cn";

// Names where the catalogue's records came from; a label only, never contacted
// (the .invalid domain cannot resolve).
inline constexpr std::string_view kCatalogueSource = "https://catalogue.orlune.invalid";

}  // namespace providers::hosts
