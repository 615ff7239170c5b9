// Files a person attaches to a message: what kind each is, the size the application takes,
// and the record the services expect ({type, data, mimeType, filename}, data in Base64).

// The largest file the services take, as they count it (decoded bytes).
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;

// "image", "audio" or "document", by the file's MIME type.
export function attachmentKind(mimeType) {
  const type = String(mimeType ?? '').toLowerCase();
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('audio/')) return 'audio';
  return 'document';
}

export function tooLargeMessage(name) {
  return `attachment too large: ${name} is larger than 20 MiB`;
}

// "1.5 MiB", "12 KiB", "300 B".
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1024 * 1024) return `${(n / (1024 * 1024)).toFixed(1)} MiB`;
  if (n >= 1024) return `${Math.round(n / 1024)} KiB`;
  return `${n} B`;
}

// The Base64 text of a data URL's payload.
function payloadOf(dataUrl) {
  const text = String(dataUrl ?? '');
  const comma = text.indexOf(',');
  return comma >= 0 ? text.slice(comma + 1) : '';
}

function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error || new Error(`cannot read ${file.name}`));
    reader.readAsDataURL(file);
  });
}

// The attachments made of `files` and the messages for those refused. A file above the
// bound is refused before it is read, so a huge one costs nothing.
export async function readAttachments(files, read = readDataUrl) {
  const attachments = [];
  const refused = [];
  for (const file of Array.from(files ?? [])) {
    if (file.size > MAX_ATTACHMENT_BYTES) {
      refused.push(tooLargeMessage(file.name));
      continue;
    }
    try {
      const mimeType = file.type || '';
      attachments.push({
        type: attachmentKind(mimeType),
        data: payloadOf(await read(file)),
        mimeType,
        filename: file.name,
        size: file.size,
      });
    } catch (e) {
      refused.push(`cannot read ${file.name}: ${e && e.message}`);
    }
  }
  return { attachments, refused };
}

// What the services take of an attachment (the page's size and preview stay here).
export function forService({ type, data, mimeType, filename }) {
  const out = { type, data, mimeType };
  if (filename) out.filename = filename;
  return out;
}
