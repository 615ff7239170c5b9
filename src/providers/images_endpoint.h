// The OpenAI-style images endpoint ("images/generations") that several
// dialects share: the probe that tells whether a provider has one, and the
// generation request with its answer. What differs between the dialects is
// data, an ImagesDialect.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "providers/clients/clients.h"
#include "providers/image_generation.h"
#include "schemas/chat.h"

namespace providers {

// Which field of a refused answer's "error" object names the failure in the
// error text: the OpenAI-style "code" or the Messages-style "type".
enum class ImagesErrorLabel { kCode, kType };

struct ImagesDialect {
  // Put on the probe and on every generation request.
  std::vector<std::pair<std::string, std::string>> auth_headers;
  // The probe's answer for a status other than 200, 400, 401, 403, 404, 405
  // and 429.
  bool other_status_supported = false;
  // Sent when the request names no model; empty sends no "model".
  std::string default_model;
  // A model that draws one image per request: a larger count is cut to 1.
  std::string single_image_model;
  // Whether the request's "user" is sent.
  bool sends_user = true;
  // The refused request's error text: "<prefix> (<label>): <message>", or
  // "<prefix>: status <status>: <body>" without an error object.
  std::string error_prefix = "API error";
  ImagesErrorLabel error_label = ImagesErrorLabel::kCode;
  // Words before "request" and "response" in the failure texts ("failed to
  // read <subject>response"), and the failure of a URL that cannot be built.
  std::string subject;
  std::string url_failure = "failed to build images URL";
  // Whether a broken Base64 image fails the call; otherwise it is dropped.
  bool broken_image_fails = false;
  // The event-log facility of the probe and generation lines; empty logs nothing.
  std::string log_facility;
};

// The images URL of a base URL: trailing "/" removed, then "images/generations"
// joined to a base ending in "/v1" and "v1/images/generations" to any other.
base::Result<std::string> ImagesURL(std::string_view base_url);

// The endpoint of one client. SupportsImageGeneration probes once and keeps
// the service's answer for the client's life; a probe that reached no service
// (no connection, time-out) is not kept, so the next call probes again.
// GenerateImages sends the request as given, but for the dialect's own rules.
// Safe across threads: concurrent first callers wait for the one probe.
class ImagesEndpoint {
 public:
  // `url` is the images URL, or the reason it could not be built.
  ImagesEndpoint(ImagesDialect dialect, base::Result<std::string> url, clients::HTTPClient http);

  bool SupportsImageGeneration();
  // Null `params` fails with ErrInvalidImageGenerationParameters.
  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr& ctx, const ImageGenerationParams* params) const;

 private:
  // The answer, or none when no service answered.
  std::optional<bool> Probe() const;
  void Log(std::string_view level, std::string message) const;

  const ImagesDialect dialect_;
  const base::Result<std::string> url_;
  const clients::HTTPClient http_;

  std::shared_mutex image_gen_mu_;
  bool image_gen_probed_ = false;
  bool image_gen_supported_ = false;
};

}  // namespace providers
