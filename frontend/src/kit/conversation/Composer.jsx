// The message being written: the text (the page owns it, so a prompt can fill it), the
// attached files, Send, and Cancel while an answer is on its way. Enter sends, Shift+Enter
// starts a new line.
import { useRef, useState } from 'react';
import { showErrorDialog } from '../modalEvents.js';
import { formatSize, readAttachments } from './attachments.js';

// `sendable` false keeps Send off while the message can still be written.
export function Composer({ text, onText, onSend, onCancel, busy = false, disabled = false,
                           sendable = true, placeholder = 'Write a message…' }) {
  const [attachments, setAttachments] = useState([]);
  const [reading, setReading] = useState(false);
  const picker = useRef(null);

  const attach = async (files) => {
    setReading(true);
    const { attachments: read, refused } = await readAttachments(files);
    setReading(false);
    if (read.length) setAttachments((all) => [...all, ...read]);
    if (refused.length) await showErrorDialog(refused.join('\n'));
  };
  const canSend =
    sendable && !busy && !disabled && !reading && (text.trim() !== '' || attachments.length > 0);
  const send = () => {
    if (!canSend) return;
    const sent = attachments;
    setAttachments([]);
    onSend(text, sent);
  };

  return (
    <form className="or-conv-composer" onSubmit={(e) => { e.preventDefault(); send(); }}>
      {attachments.length ? (
        <ul className="or-conv-attachments">
          {attachments.map((a, i) => (
            <li key={i} data-type={a.type} data-attachment={a.filename}>
              {a.type === 'image' ? (
                <img alt="" src={`data:${a.mimeType || 'image/png'};base64,${a.data}`} />
              ) : null}
              <span className="or-conv-attachment-name">{a.filename}</span>
              <span className="or-muted">{formatSize(a.size)}</span>
              <button type="button" aria-label={`Remove ${a.filename}`} data-role="remove-attachment"
                      onClick={() => setAttachments((all) => all.filter((_, j) => j !== i))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <textarea name="message" rows={3} value={text} placeholder={placeholder}
                disabled={disabled}
                onChange={(e) => onText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
                    e.preventDefault();
                    send();
                  }
                }} />
      <div className="or-conv-actions">
        <input ref={picker} type="file" multiple hidden data-role="attach-files"
               onChange={(e) => {
                 const files = [...e.target.files];
                 e.target.value = '';
                 if (files.length) attach(files);
               }} />
        <button type="button" className="or-button or-button-secondary" data-role="attach"
                disabled={disabled} onClick={() => picker.current && picker.current.click()}>
          Attach
        </button>
        <span className="or-conv-spacer" />
        {busy ? (
          <button type="button" className="or-button or-button-danger" data-role="cancel"
                  onClick={onCancel}>
            Cancel
          </button>
        ) : null}
        <button type="submit" className="or-button" data-role="send" disabled={!canSend}>
          Send
        </button>
      </div>
    </form>
  );
}
