// Copy buttons: one for a whole text, and one on each block of rendered Markdown.
import { copyText, copyWithFeedback } from './clipboard.js';
import { iconElement } from './icons.js';

// A drawn icon in place of the button's content: glyphs such as a copy sign are missing
// from many desktop fonts and show as a box.
const icon = (name) => (button) => {
  const svg = iconElement(button.ownerDocument, 'actions', name, 14);
  button.replaceChildren(...(svg ? [svg] : []));
  button.dataset.state = name;
};

// A button that copies what `text()` answers when clicked, with a check mark for 2 s after
// (a cross when copying fails). A `label` names what it copies: the sheet writes it beside
// the icon (from data-label), so that it stays out of the text of what holds the button.
export function copyButton(doc, className, text, copy = copyText, label = '') {
  const button = doc.createElement('button');
  button.type = 'button';
  button.className = className;
  const says = label ? `${label} to the clipboard` : 'Copy to clipboard';
  button.title = says;
  button.setAttribute('aria-label', says);
  if (label) button.dataset.label = label;
  icon('copy')(button);
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    copyWithFeedback(button, text(), copy, icon('check'), icon('close'), icon('copy'));
  });
  return button;
}

const BLOCKS = 'p, li, h1, h2, h3, h4, h5, h6, blockquote, pre';

// A copy button on every block of rendered Markdown, leaving out blocks inside another
// block, whose text the outer one copies.
export function addCopyButtons(container, copy = copyText) {
  for (const block of container.querySelectorAll(BLOCKS)) {
    const outer = block.parentElement && block.parentElement.closest(BLOCKS);
    if (outer && container.contains(outer)) continue;
    const text = block.innerText ?? block.textContent;
    const button = copyButton(block.ownerDocument, 'or-copy-block', () => text, copy);
    block.appendChild(button);
  }
}
