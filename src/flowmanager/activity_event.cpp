/*
 * Writes an activity event as plain text: a wait as a sentence with its numbers, a note as its
 * parts joined in order, quoted ones unescaped.
 */
#include "flowmanager/activity_event.h"

namespace flowmanager {

std::string PlainText(const ActivityEvent& event) {
  if (const auto* wait = std::get_if<ServiceWait>(&event)) {
    const std::string seconds = std::to_string(wait->seconds);
    return "Service temporarily unavailable, retrying in " + seconds + " seconds (attempt " +
           std::to_string(wait->attempt) + "/" + std::to_string(wait->of) + ")";
  }
  std::string text;
  for (const auto& part : std::get<ActivityNote>(event).parts)
    text += part.text;
  return text;
}

}  // namespace flowmanager
