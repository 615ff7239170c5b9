// In-page dialogs (error, information, notice, confirmation, text input) and the
// listeners that turn the application's "modal.error" and "modal.info" events into them.
// Every text is put in as text, never as markup: a message cannot add elements to the page.
import { iconElement } from './icons.js';
import { shellEvents } from './services.js';

const CLOSE_MS = 300;

const KINDS = {
  error: { title: 'Error', confirm: 'OK', showCancel: false, icon: 'error' },
  info: { title: 'Information', confirm: 'OK', showCancel: false, icon: 'info' },
  warning: { title: 'Notice', confirm: 'OK', showCancel: false, icon: 'warning' },
  confirm: { title: 'Confirm', confirm: 'Yes', showCancel: true, icon: 'warning' },
};

function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The message as text nodes, a line break where it has a newline.
function messageNode(doc, message) {
  const p = el(doc, 'div', 'or-modal-message');
  String(message).split('\n').forEach((line, i) => {
    if (i > 0) p.appendChild(doc.createElement('br'));
    p.appendChild(doc.createTextNode(line));
  });
  return p;
}

// The overlay with its dialog; `answer(value)` settles once, plays the closing animation
// and removes the overlay when it ends, or CLOSE_MS after the answer at the latest.
function openOverlay(doc, { kind, icon, title, body, buttons, onKey, dismissValue }) {
  let overlay;
  const promise = new Promise((resolve) => {
    overlay = el(doc, 'div', 'or-modal-backdrop');
    overlay.dataset.kind = kind;
    const dialog = el(doc, 'div', 'or-modal');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    const head = el(doc, 'div', 'or-modal-head');
    const svg = iconElement(doc, 'modal', icon, 28);
    if (svg) head.appendChild(svg);
    head.appendChild(el(doc, 'h2', 'or-modal-title', title));
    dialog.appendChild(head);
    for (const node of body) dialog.appendChild(node);
    const row = el(doc, 'div', 'or-modal-buttons');
    dialog.appendChild(row);
    overlay.appendChild(dialog);

    let settled = false;
    const keyListener = (e) => onKey(e, answer);
    function answer(value) {
      if (settled) return;
      settled = true;
      overlay.classList.add('or-modal-closing');
      let removed = false;
      const remove = () => {
        if (removed) return;
        removed = true;
        doc.removeEventListener('keydown', keyListener, true);
        overlay.remove();
        resolve(value);
      };
      overlay.addEventListener('animationend', remove, { once: true });
      setTimeout(remove, CLOSE_MS);
    }
    for (const b of buttons) {
      const button = el(doc, 'button', b.className, b.label);
      button.type = 'button';
      button.dataset.role = b.role;
      button.addEventListener('click', () => answer(b.value()));
      row.appendChild(button);
    }
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) answer(dismissValue());
    });
    doc.addEventListener('keydown', keyListener, true);
    doc.body.appendChild(overlay);
  });
  return { promise, overlay };
}

function focusLater(node, select) {
  const doIt = () => {
    node.focus();
    if (select && node.select) node.select();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(doIt);
  else doIt();
}

function showDialog(kindName, message, options = {}, doc = globalThis.document) {
  const kind = KINDS[kindName];
  const showCancel = options.showCancel ?? kind.showCancel;
  const buttons = [];
  if (showCancel) {
    buttons.push({
      role: 'cancel',
      label: options.cancelLabel ?? 'Cancel',
      className: 'or-button or-button-secondary',
      value: () => false,
    });
  }
  buttons.push({
    role: 'confirm',
    label: options.confirmLabel ?? kind.confirm,
    className: options.dangerConfirm ? 'or-button or-button-danger' : 'or-button',
    value: () => true,
  });
  const { promise, overlay } = openOverlay(doc, {
    kind: kindName,
    icon: kind.icon,
    title: options.title ?? kind.title,
    body: [messageNode(doc, message ?? '')],
    buttons,
    dismissValue: () => !showCancel,
    onKey: (e, answer) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        answer(!showCancel);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        answer(true);
      }
    },
  });
  focusLater(overlay.querySelector('[data-role="confirm"]'), false);
  return promise;
}

export const showErrorDialog = (message, options) => showDialog('error', message, options);
export const showInfoDialog = (message, options) => showDialog('info', message, options);
export const showNoticeDialog = (message, options) => showDialog('warning', message, options);
export const showConfirmDialog = (message, options) => showDialog('confirm', message, options);

// The entered text (also when empty), or null when cancelled.
export function showInputDialog(message, options = {}, doc = globalThis.document) {
  const multiline = options.multiline ?? true;
  const field = doc.createElement(multiline ? 'textarea' : 'input');
  field.className = 'or-modal-input';
  if (multiline) field.rows = Math.max(2, Number(options.rows ?? 7) || 7);
  else field.type = 'text';
  field.placeholder = options.placeholder ?? '';
  field.value = options.defaultValue ?? '';
  const body = [];
  if (message) body.push(messageNode(doc, message));
  body.push(field);
  const { promise } = openOverlay(doc, {
    kind: 'input',
    icon: 'info',
    title: options.title ?? 'Input Required',
    body,
    buttons: [
      {
        role: 'cancel',
        label: options.cancelLabel ?? 'Cancel',
        className: 'or-button or-button-secondary',
        value: () => null,
      },
      {
        role: 'confirm',
        label: options.confirmLabel ?? 'Continue',
        className: 'or-button',
        value: () => field.value,
      },
    ],
    dismissValue: () => null,
    onKey: (e, answer) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        answer(null);
      } else if (e.key === 'Enter' && (!multiline || e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        answer(field.value);
      }
    },
  });
  focusLater(field, !multiline && field.value !== '');
  return promise;
}

let registered = false;

function textOf(event, fallback) {
  if (event && typeof event.message === 'string' && event.message) return event.message;
  const data = event && event.data;
  if (data && typeof data.message === 'string' && data.message) return data.message;
  return fallback;
}

function sourceOf(event) {
  if (event && typeof event.source === 'string') return event.source;
  const data = event && event.data;
  return data && typeof data.source === 'string' ? data.source : '';
}

// The sources (the page families of the sending services) whose messages each page shows:
// those of the services it calls. A message sent while a page's call runs reaches that
// page's window alone; one from work no page asked for (a scheduled run) reaches every open
// window, and belongs only in those whose page uses its service. A page not listed, and a
// message without a source, keep showing everything.
export const PAGE_SOURCES = {
  dashboard: ['util'],
  genesettings: [],
  journal: ['journal'],
  journal_monitor: ['journal'],
  providers: ['providers', 'secrets'],
  runflows: ['runflows'],
  scheduler_monitor: ['runflows'],
  secrets: ['secrets'],
  servers: ['mcp-server'],
  studio: ['studio'],
  workbench: ['workbench'],
  workbench_interactive: ['runflows'],
};

// Whether the page `page` (its body's data-page) shows a message event.
export function heedsModalEvent(page, event) {
  const source = sourceOf(event);
  const sources = PAGE_SOURCES[page];
  return !source || !sources || sources.includes(source);
}

// Turns "modal.error" and "modal.info" into dialogs, once per page.
export function setupModalEvents(win = globalThis) {
  if (registered) return;
  try {
    const events = shellEvents(win);
    if (!events) throw new Error('the page runtime has no events');
    const heeds = (data) => heedsModalEvent(win.document?.body?.dataset?.page, data);
    events.on('modal.error', (data) => heeds(data) && showErrorDialog(textOf(data, 'An error occurred')));
    events.on('modal.info', (data) => heeds(data) && showInfoDialog(textOf(data, 'Information')));
    registered = true;
    console.log('[modalEvents] Event listeners registered');
  } catch (e) {
    console.warn('[modalEvents] Failed to setup event listeners:', e);
  }
}
