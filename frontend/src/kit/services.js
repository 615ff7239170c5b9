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

// The one way pages call a bound method, on a service found by boundService (or one a test
// gives); it never throws. Answers {value} with what the method answered, {missing: true}
// when there is no such service or method, {error} with the text of the failure.
export async function callMethod(service, method, ...args) {
  if (!service || typeof service[method] !== 'function') return { missing: true };
  try {
    return { value: await service[method](...args) };
  } catch (e) {
    return { error: String((e && e.message) || e) };
  }
}

// The same on the bound service `name`.
export function callService(name, method, ...args) {
  return callMethod(boundService(name), method, ...args);
}
