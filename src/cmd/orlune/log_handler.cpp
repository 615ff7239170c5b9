/*
 * Turns each log record into one flat JSON object and lets it go out of scope, so nothing is
 * written. A handler's state is a list of attributes and a list of group names; deriving a handler
 * copies both, extends one and leaves the source unchanged.
 */
#include "cmd/orlune/log_handler.h"

namespace orlune {

namespace {

const char* LevelName(platform::webview::LogLevel level) {
  switch (level) {
    case platform::webview::LogLevel::kDebug:
      return "DEBUG";
    case platform::webview::LogLevel::kInfo:
      return "INFO";
    case platform::webview::LogLevel::kWarn:
      return "WARN";
    case platform::webview::LogLevel::kError:
      return "ERROR";
  }
  // Reached only by a value outside the four enumerators.
  return "INFO";
}

}  // namespace

base::Status auditLoggerHandler::Handle(const platform::webview::LogRecord& record) {
  // The record is put together as a sink would see it, then dropped: the shell's own
  // messages have no place to go in this application.
  base::Json fields = base::Json::object();
  fields["level"] = LevelName(record.level);
  fields["time"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(record.time.time_since_epoch()).count();
  // Group names are joined outermost first, so "window" then "assets" gives "window.assets";
  // without groups the key is absent.
  if (!groups_.empty()) {
    std::string joined;
    for (const auto& g : groups_)
      joined += (joined.empty() ? "" : ".") + g;
    fields["groups"] = joined;
  }
  for (const auto& a : attrs_)
    fields[a.key] = a.value;
  // Written last, so on an equal key the record's value replaces the handler's.
  for (const auto& a : record.attrs)
    fields[a.key] = a.value;
  return base::Ok();
}

std::shared_ptr<platform::webview::LogHandler> auditLoggerHandler::WithAttrs(
    std::vector<platform::webview::LogAttr> attrs) const {
  auto all = attrs_;
  all.insert(all.end(), std::make_move_iterator(attrs.begin()),
             std::make_move_iterator(attrs.end()));
  return std::make_shared<auditLoggerHandler>(std::move(all), groups_);
}

std::shared_ptr<platform::webview::LogHandler> auditLoggerHandler::WithGroup(
    std::string name) const {
  auto groups = groups_;
  groups.push_back(std::move(name));
  return std::make_shared<auditLoggerHandler>(attrs_, std::move(groups));
}

}  // namespace orlune
