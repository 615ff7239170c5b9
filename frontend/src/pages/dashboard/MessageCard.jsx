// The card of one built-in message, all of it shown as text.
import { useEffect, useState } from 'react';
import { boundService } from '../../kit/services.js';

async function openLink(url) {
  const util = boundService('UtilService');
  try {
    if (!util || typeof util.OpenURLInBrowser !== 'function') throw new Error('no launcher');
    await util.OpenURLInBrowser(url);
  } catch {
    globalThis.open(url, '_blank', 'noopener,noreferrer');
  }
}

export function MessageCard({ page = 'dashboard' }) {
  const [message, setMessage] = useState(null);
  useEffect(() => {
    const service = boundService('MessagesService');
    if (!service || typeof service.GetMessages !== 'function') return;
    service
      .GetMessages(page)
      .then((answer) => setMessage((answer && answer.partnerMSG) || null))
      .catch((e) => console.warn('[dashboard] messages failed:', e && e.message));
  }, [page]);
  if (!message) return null;
  return (
    <aside className="or-card or-message">
      {message.imageBase64 ? (
        <img src={`data:image/jpeg;base64,${message.imageBase64}`} alt="Partner" />
      ) : null}
      <h2>{message.mainTitle}</h2>
      <h3>{message.subTitle}</h3>
      <p>{message.msgText}</p>
      <button type="button" className="or-button"
              onClick={() => message.webLink && openLink(message.webLink)}>
        {message.btnText || 'Learn More'}
      </button>
    </aside>
  );
}
