// Just enough of a document for the page logic: elements with children and text, and
// event listeners on the document.
export class FakeElement {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.className = '';
    this.textContent = '';
    this.attributes = new Map();
    this.scrollTop = 0;
    this.scrollHeight = 0;
  }
  get firstChild() {
    return this.children[0] ?? null;
  }
  get lastChild() {
    return this.children[this.children.length - 1] ?? null;
  }
  appendChild(child) {
    this.children.push(child);
    this.scrollHeight += 20;
    return child;
  }
  insertBefore(child, ref) {
    const i = ref ? this.children.indexOf(ref) : -1;
    if (i < 0) this.children.push(child);
    else this.children.splice(i, 0, child);
    return child;
  }
  removeChild(child) {
    this.children.splice(this.children.indexOf(child), 1);
    return child;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  get text() {
    return this.children.length ? this.children.map((c) => c.text).join(' ') : this.textContent;
  }
}

export class FakeDocument {
  constructor() {
    this.listeners = [];
    this.byId = new Map();
    this.documentElement = new FakeElement('html');
  }
  createElement(tag) {
    return new FakeElement(tag);
  }
  getElementById(id) {
    return this.byId.get(id) ?? null;
  }
  addEventListener(type, fn, capture) {
    this.listeners.push({ type, fn, capture });
  }
  dispatch(type) {
    for (const l of this.listeners) if (l.type === type) l.fn({ type });
  }
}

// The page runtime's event side, driven by the test.
export class FakeRuntime {
  constructor(callImpl = async () => null) {
    this.handlers = new Map();
    this.calls = [];
    this.callImpl = callImpl;
    this.events = { on: (name, fn) => this.handlers.set(name, fn) };
    // Every service and method is there, each call going through call().
    const method = (service) => (_, name) => (...args) => this.call(service, name, ...args);
    this.services = new Proxy({}, { get: (_, service) => new Proxy({}, { get: method(service) }) });
  }
  call(...args) {
    this.calls.push(args);
    return this.callImpl(...args);
  }
  async emit(name, data) {
    await this.handlers.get(name)?.(data);
  }
}
