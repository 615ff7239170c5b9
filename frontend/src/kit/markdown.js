// Markdown for the pages that show texts written by agents (journals): raw HTML stays text,
// bare addresses become links, single line breaks are kept. No link leads anywhere by
// itself: web addresses are kept beside the link and opened only after the person confirms
// them in an overlay; every other target is dropped.
import MarkdownIt from 'markdown-it';
import { copyText, copyWithFeedback } from './clipboard.js';

const WEB = /^https?:\/\//i;

const md = new MarkdownIt({ html: false, linkify: true, breaks: true });
md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  const token = tokens[idx];
  const href = token.attrGet('href') || '';
  token.attrSet('href', '#');
  if (WEB.test(href)) token.attrSet('data-external-url', href);
  token.attrSet('rel', 'noopener');
  return self.renderToken(tokens, idx, options);
};

export function renderMarkdown(text) {
  return md.render(String(text ?? ''));
}

// The rows of the overlay's detail list, [label, value], for an address that parses.
export function linkDetails(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return [];
  }
  const rows = [['Protocol:', url.protocol]];
  if (url.username || url.password) {
    const user = decodeURIComponent(url.username);
    rows.push(['Credentials:', url.password ? `${user}:***` : user]);
  }
  rows.push(['Domain:', url.hostname]);
  if (url.port) rows.push(['Port:', url.port]);
  if (url.pathname && url.pathname !== '/') rows.push(['Path:', url.pathname]);
  if (url.search) rows.push(['Query:', url.search]);
  if (url.hash) rows.push(['Fragment:', url.hash]);
  return rows;
}

// Copies `text` and shows how that went on the button for 2 s.
const label = (text) => (button) => {
  button.textContent = text;
};

function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The confirmation overlay for `address`; "Open Link" hands it to `open`.
export function showLinkOverlay(address, open, doc = globalThis.document) {
  const overlay = el(doc, 'div', 'or-link-overlay');
  const panel = el(doc, 'div', 'or-link-panel');
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-modal', 'true');
  panel.appendChild(el(doc, 'h2', 'or-link-title', 'Open External Link'));
  panel.appendChild(el(doc, 'p', '', 'You are about to open this link in your default browser:'));
  panel.appendChild(el(doc, 'code', 'or-link-address', address));
  const rows = linkDetails(address);
  if (rows.length) {
    const list = el(doc, 'dl', 'or-link-details');
    for (const [label, value] of rows) {
      list.appendChild(el(doc, 'dt', '', label));
      list.appendChild(el(doc, 'dd', '', value));
    }
    panel.appendChild(list);
  }
  panel.appendChild(el(doc, 'p', 'or-link-warning', 'Only open links from sources you trust.'));
  const buttons = el(doc, 'div', 'or-link-buttons');
  const copy = el(doc, 'button', 'or-button or-button-secondary', 'Copy URL');
  const cancel = el(doc, 'button', 'or-button or-button-secondary', 'Cancel');
  const go = el(doc, 'button', 'or-button', 'Open Link');
  for (const [b, role] of [[copy, 'copy'], [cancel, 'cancel'], [go, 'open']]) {
    b.type = 'button';
    b.dataset.role = role;
    buttons.appendChild(b);
  }
  panel.appendChild(buttons);
  overlay.appendChild(panel);

  const close = () => {
    doc.removeEventListener('keydown', onKey, true);
    overlay.remove();
  };
  function onKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  }
  copy.addEventListener('click', () =>
    copyWithFeedback(copy, address, copyText, label('Copied!'), label('Failed'), label('Copy URL')),
  );
  cancel.addEventListener('click', close);
  go.addEventListener('click', () => {
    close();
    open(address);
  });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  doc.addEventListener('keydown', onKey, true);
  doc.body.appendChild(overlay);
  go.focus();
  return overlay;
}

// Clicks on links inside `container` open the overlay for kept web addresses and nothing
// for any other link. Returns the function that unbinds it.
export function bindLinkHandling(container, open, doc = globalThis.document) {
  const onClick = (e) => {
    const link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link || !container.contains(link)) return;
    e.preventDefault();
    const address = link.getAttribute('data-external-url');
    if (address) showLinkOverlay(address, open, doc);
  };
  container.addEventListener('click', onClick);
  return () => container.removeEventListener('click', onClick);
}
