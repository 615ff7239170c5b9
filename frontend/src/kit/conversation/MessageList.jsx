// The conversation: the person's messages as text with their attachments, the flow's
// answers as Markdown with each generated image inline and a Save button under it.
import { useCallback, useEffect, useRef } from 'react';
import { copyButton } from '../copyButtons.js';
import { CutOffMark } from '../CutOffMark.jsx';
import { MarkdownView } from '../MarkdownView.jsx';
import { imageOfDataUrl } from './transcript.js';

// Save buttons for the images the answer carries as data; `save` gets {mimeType, base64}.
function saveButtons(container, save) {
  for (const img of container.querySelectorAll('img')) {
    const image = imageOfDataUrl(img.getAttribute('src'));
    if (!image) continue;
    const doc = img.ownerDocument;
    const figure = doc.createElement('span');
    figure.className = 'or-conv-image';
    img.replaceWith(figure);
    figure.appendChild(img);
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'or-button or-button-secondary or-conv-save';
    button.dataset.role = 'save-image';
    button.textContent = 'Save';
    button.addEventListener('click', () => save(image));
    figure.appendChild(button);
  }
}

function Attachments({ items }) {
  if (!items || items.length === 0) return null;
  return (
    <ul className="or-conv-attached">
      {items.map((a, i) => (
        <li key={i} data-type={a.type}>{a.filename}</li>
      ))}
    </ul>
  );
}

// Copies the whole answer as the flow wrote it; the buttons on its blocks copy one each.
// It sits in the answer's foot and says what it copies: in the answer's top corner it lay
// under the first block's own button, and a click there copied only that block.
function CopyAnswer({ text }) {
  const slot = useRef(null);
  const latest = useRef(text);
  latest.current = text;
  useEffect(() => {
    const button = copyButton(slot.current.ownerDocument, 'or-conv-copy', () => latest.current, undefined, 'Copy answer');
    button.dataset.role = 'copy-answer';
    slot.current.replaceChildren(button);
  }, []);
  return <div className="or-conv-answer-foot" ref={slot} />;
}

function Message({ message, decorate }) {
  if (message.role === 'user') {
    return (
      <li className="or-conv-message" data-role="user"
          data-state={message.notAnswered ? 'not-answered' : undefined}>
        <div className="or-conv-text">{message.text}</div>
        <Attachments items={message.attachments} />
        {message.notAnswered ? (
          <p className="or-conv-not-answered" data-role="not-answered">
            Not answered: this message was not sent on with the next one.
          </p>
        ) : null}
      </li>
    );
  }
  return (
    <li className="or-conv-message" data-role="flow">
      <MarkdownView text={message.text} decorate={decorate} />
      {message.cut ? <p className="or-conv-cut"><CutOffMark /></p> : null}
      <CopyAnswer text={message.text} />
    </li>
  );
}

// `onSaveImage({mimeType, base64})` saves a generated image; `busy` shows that an answer
// is on its way.
export function MessageList({ messages, onSaveImage, busy = false, empty = 'No messages yet.' }) {
  const end = useRef(null);
  const saveRef = useRef(onSaveImage);
  saveRef.current = onSaveImage;
  const decorate = useCallback(
    (node) => saveButtons(node, (image) => saveRef.current && saveRef.current(image)),
    [],
  );
  useEffect(() => {
    if (end.current && typeof end.current.scrollIntoView === 'function')
      end.current.scrollIntoView({ block: 'end' });
  }, [messages.length, busy]);
  return (
    <ol className="or-conv-messages" aria-live="polite">
      {messages.length === 0 && !busy ? <li className="or-conv-empty or-muted">{empty}</li> : null}
      {messages.map((m, i) => (
        <Message message={m} decorate={decorate} key={i} />
      ))}
      {busy ? (
        <li className="or-conv-pending or-muted" data-role="pending">
          Working…
        </li>
      ) : null}
      <li ref={end} aria-hidden="true" className="or-conv-end" />
    </ol>
  );
}
