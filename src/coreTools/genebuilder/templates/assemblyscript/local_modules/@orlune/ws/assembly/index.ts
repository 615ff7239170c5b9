// @orlune/ws: a websocket client in the style of the 'ws' package, made synchronous.

import {
  WebSocketMessage,
  WS_Close,
  WS_GetError,
  WS_Ping,
  WS_Receive,
  WS_Send,
  WS_SendBinary,
  wsConnect,
  wsGetState,
} from "@orlune/sdk/assembly/index";

export { WebSocketMessage };

export const CONNECTING: i32 = 0;
export const OPEN: i32 = 1;
export const CLOSING: i32 = 2;
export const CLOSED: i32 = 3;

export class WebSocket {
  static get CONNECTING(): i32 {
    return CONNECTING;
  }

  static get OPEN(): i32 {
    return OPEN;
  }

  static get CLOSING(): i32 {
    return CLOSING;
  }

  static get CLOSED(): i32 {
    return CLOSED;
  }

  binaryType: string = "nodebuffer";
  protocol: string = "";
  private connectionID: string;
  private address: string;

  /** Connects at once; check readyState or isConnected afterwards. */
  constructor(url: string) {
    this.address = url;
    const id = wsConnect(url);
    this.connectionID = id == null ? "" : id;
  }

  get url(): string {
    return this.address;
  }

  get readyState(): i32 {
    if (this.connectionID.length == 0) return CLOSED;
    return <i32>wsGetState(this.connectionID);
  }

  get isConnected(): bool {
    return this.readyState == OPEN;
  }

  get lastError(): string {
    return WS_GetError();
  }

  send(text: string): void {
    if (this.connectionID.length > 0) WS_Send(this.connectionID, text);
  }

  sendBinary(base64: string): void {
    if (this.connectionID.length > 0) WS_SendBinary(this.connectionID, base64);
  }

  receiveSync(timeoutMs: i32 = 60000): WebSocketMessage | null {
    if (this.connectionID.length == 0) return null;
    return WS_Receive(this.connectionID, timeoutMs);
  }

  ping(): bool {
    return this.connectionID.length > 0 && WS_Ping(this.connectionID);
  }

  /** The host answers pings itself. */
  pong(): void {}

  close(code: i32 = 1000, reason: string = ""): void {
    if (this.connectionID.length == 0) return;
    WS_Close(this.connectionID, code, reason);
    this.connectionID = "";
  }

  terminate(): void {
    this.close(1006, "terminated");
  }
}

export function createWebSocket(url: string): WebSocket {
  return new WebSocket(url);
}
