/*
 * Forwards each line to the audit manager under one fixed source and discards the returned
 * outcome.
 */
#include "toolmanager/event_log.h"

#include <utility>

#include "auditmanager/auditmanager.h"

namespace toolmanager {

void LogToolEvent(std::string_view level, std::string_view message, std::vector<base::Json> pairs) {
  (void)auditmanager::LogEvent("toolmanager", level, message, std::move(pairs));
}

}  // namespace toolmanager
