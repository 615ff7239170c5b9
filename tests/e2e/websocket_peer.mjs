// The server side of a websocket's opening handshake, for the tests' own peers on loopback.
import { createHash } from 'node:crypto';

// Answers the upgrade request `req` on `socket`; the socket then carries websocket frames.
export function acceptWebSocket(req, socket) {
  const accept = createHash('sha1')
    .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
    .digest('base64');
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
}

// A frame of the server's (never masked) with opcode `op`, for payloads under 64 KiB.
export function serverFrame(op, payload) {
  const head =
    payload.length < 126
      ? Buffer.from([0x80 | op, payload.length])
      : Buffer.from([0x80 | op, 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([head, payload]);
}

// Calls `onFrame(op, payload)` for each frame the client sends on `socket`, unmasked, for
// payloads under 64 KiB.
export function onClientFrames(socket, onFrame) {
  let buf = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    while (buf.length >= 2) {
      const op = buf[0] & 0x0f;
      let len = buf[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (buf.length < 4) return;
        len = buf.readUInt16BE(2);
        off = 4;
      }
      const mask = off;
      off += 4; // client frames are always masked
      if (buf.length < off + len) return;
      const payload = Buffer.from(buf.subarray(off, off + len));
      for (let i = 0; i < len; i++) payload[i] ^= buf[mask + (i % 4)];
      buf = buf.subarray(off + len);
      onFrame(op, payload);
    }
  });
}
