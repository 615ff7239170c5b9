// Bound services of the application, reached through the page runtime the window shell
// puts into every page (window.orlune). Outside the window (tests, a plain browser) there
// is none, and callers keep working on what they have.

// The bound service `name`, or null when the runtime or the service is missing.
export function boundService(name, win = globalThis) {
  const rt = win && win.orlune;
  if (!rt || !rt.services) return null;
  return rt.services[name] || null;
}

// The shell's event interface (on, once, off), or null.
export function shellEvents(win = globalThis) {
  const rt = win && win.orlune;
  return rt && rt.events ? rt.events : null;
}
