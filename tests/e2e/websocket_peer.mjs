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
