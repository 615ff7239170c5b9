// The handler behind the window shell's structured logger: it gathers each record's
// fields and discards them, so the shell's messages are written nowhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/webview/webview.h"

namespace orlune {

class auditLoggerHandler final : public platform::webview::LogHandler {
 public:
  auditLoggerHandler() = default;
  auditLoggerHandler(std::vector<platform::webview::LogAttr> attrs, std::vector<std::string> groups)
      : attrs_(std::move(attrs)), groups_(std::move(groups)) {}

  bool Enabled(platform::webview::LogLevel) const override { return true; }
  base::Status Handle(const platform::webview::LogRecord& record) override;
  std::shared_ptr<platform::webview::LogHandler> WithAttrs(
      std::vector<platform::webview::LogAttr> attrs) const override;
  std::shared_ptr<platform::webview::LogHandler> WithGroup(std::string name) const override;

  const std::vector<platform::webview::LogAttr>& attrs() const { return attrs_; }
  const std::vector<std::string>& groups() const { return groups_; }

 private:
  std::vector<platform::webview::LogAttr> attrs_;
  std::vector<std::string> groups_;
};

}  // namespace orlune
