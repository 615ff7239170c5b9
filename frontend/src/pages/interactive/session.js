// The events of one interactive session: "interactive.<kind>.<session id>", the kinds being
// "activity", "response", "cutoff" (the words of an answer a cancel cut short), "status"
// and "error".
export function sessionEvent(kind, id) {
  return `interactive.${kind}.${id}`;
}
