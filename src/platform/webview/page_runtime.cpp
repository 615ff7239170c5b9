/*
 * Turns the bound services into the script that installs the page's side of the bridge, and
 * converts the JSON that crosses it. In the page, a call or the first listener for an event name
 * is posted as JSON text, which ParsePageMessage checks and turns into a PageMessage. Events go
 * the other way: EventDispatchScript writes a call to the dispatcher that the runtime defined on
 * window. The page and these functions must agree on the message fields and on that dispatcher's
 * name.
 */
#include "platform/webview/page_runtime.h"

namespace platform::webview {

namespace {

// __BOUND__ is replaced by {service: [method, ...]}. The runtime installs itself once per
// page, before the page's own scripts, and reports ready when the document is parsed.
constexpr std::string_view kRuntime = R"JS((function () {
  'use strict';
  if (window.orlune) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.orlune;
  if (!handler) return;
  const listeners = new Map();
  const post = (message) => handler.postMessage(JSON.stringify(message));
  function call(service, method, ...args) {
    return post({ type: 'call', service: String(service), method: String(method), args })
      .then((text) => (typeof text === 'string' && text !== '' ? JSON.parse(text) : null));
  }
  function off(name, fn) {
    const set = listeners.get(name);
    if (!set) return;
    if (fn) set.delete(fn); else set.clear();
  }
  // The shell sends an event only to pages that listen to it: each name is told once.
  const told = new Set();
  function on(name, fn) {
    name = String(name);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(fn);
    if (!told.has(name)) {
      told.add(name);
      post({ type: 'listen', name }).catch(() => {});
    }
    return () => off(name, fn);
  }
  function once(name, fn) {
    const stop = on(name, (data) => { stop(); fn(data); });
    return stop;
  }
  function dispatch(name, data) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn(data); } catch (e) { console.error(e); }
    }
  }
  const bound = __BOUND__;
  const services = {};
  for (const [service, methods] of Object.entries(bound)) {
    const s = {};
    for (const m of methods) s[m] = (...args) => call(service, m, ...args);
    services[service] = Object.freeze(s);
  }
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, 'orlune', fixed(Object.freeze({
    call,
    services: Object.freeze(services),
    events: Object.freeze({ on, off, once }),
  })));
  Object.defineProperty(window, '__orluneDispatch', fixed(dispatch));
  const ready = () => post({ type: 'ready' }).catch(() => {});
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  } else {
    ready();
  }
})();
)JS";

}  // namespace

std::string PageRuntimeScript(const std::vector<BoundService>& services) {
  base::OrderedJson bound = base::OrderedJson::object();
  for (const auto& s : services) {
    auto& methods = bound[s.name];
    // A new key starts as null. Making it an array at once gives a service without methods an
    // empty list, which the script's loop over methods needs, and lets two entries of the same
    // name add to one list.
    if (methods.is_null()) methods = base::OrderedJson::array();
    // Just the names reach the page; the functions stay on this side.
    for (const auto& [name, fn] : s.methods)
      methods.push_back(name);
  }
  std::string script(kRuntime);
  const std::string_view marker = "__BOUND__";
  // The marker must stay in kRuntime exactly once: if it is absent, find gives npos and replace
  // throws std::out_of_range.
  script.replace(script.find(marker), marker.size(), base::ToJsonText(bound));
  return script;
}

base::Result<PageMessage> ParsePageMessage(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return base::Error::Wrap("page message", std::move(parsed).error());
  const base::Json& m = *parsed;
  // The order of the tests matters: m is const, so reading a key cannot add it, and each key is
  // looked for before its type is asked.
  if (!m.is_object() || !m.contains("type") || !m["type"].is_string())
    return base::Error("page message: no type");
  PageMessage out;
  const std::string type = m["type"];
  // A fresh PageMessage already has the type kReady, so nothing needs to be set.
  if (type == "ready") return out;
  if (type == "listen") {
    if (!m.contains("name") || !m["name"].is_string() || m["name"].get<std::string>().empty())
      return base::Error("page message: listening needs an event name");
    out.type = PageMessage::Type::kListen;
    out.event = m["name"];
    return out;
  }
  if (type != "call") return base::Error("page message: unknown type " + type);
  out.type = PageMessage::Type::kCall;
  // Checks presence and type alone; whether such a service or method exists is not decided here.
  if (!m.contains("service") || !m["service"].is_string() || !m.contains("method") ||
      !m["method"].is_string())
    return base::Error("page message: a call needs a service and a method");
  out.service = m["service"];
  out.method = m["method"];
  // Without this field out.args keeps its default, an empty list.
  if (m.contains("args")) {
    if (!m["args"].is_array()) return base::Error("page message: arguments must be a list");
    out.args = m["args"];
  }
  return out;
}

// The name is written as a JSON string, so a quote in it is escaped: a"b arrives as "a\"b". In a
// page without the runtime the guard before the call makes the script do nothing.
std::string EventDispatchScript(std::string_view name, const base::Json& data) {
  // JSON texts are script literals once U+2028 and U+2029 are escaped, which ToJsonText does.
  return "window.__orluneDispatch && window.__orluneDispatch(" +
         base::ToJsonText(base::Json(std::string(name))) + "," + base::ToJsonText(data) + ");";
}

}  // namespace platform::webview
