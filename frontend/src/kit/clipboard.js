// Puts a text on the clipboard: the browser's asynchronous clipboard where the page may
// use it, else a selected field copied the old way.
export async function copyText(text, win = globalThis) {
  try {
    await win.navigator.clipboard.writeText(text);
    return;
  } catch {
    // Not offered to this page: copy through a field.
  }
  const doc = win.document;
  const field = doc.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.position = 'fixed';
  field.style.opacity = '0';
  doc.body.appendChild(field);
  field.select();
  const copied = doc.execCommand('copy');
  field.remove();
  if (!copied) throw new Error('the clipboard is not available');
}

// Copies `text` with `copy` and shows the outcome on the button for 2 s: `done(button)` or
// `failed(button)`, then `idle(button)`.
export async function copyWithFeedback(button, text, copy, done, failed, idle) {
  try {
    await copy(text);
    done(button);
  } catch {
    failed(button);
  }
  setTimeout(() => idle(button), 2000);
}
