// The canvas kept in the session's UI state, so that it is back as it was after a trip
// to the Workbench (or a reload) in this run of the application.
import { uiStateStore } from '../../kit/uiStateStore.js';

const KEY = 'studio.canvas';

export async function keepCanvas(state) {
  await uiStateStore.setSession(KEY, JSON.stringify(state));
}

// The kept canvas, or null. It stays kept for the next visit.
export async function restoreCanvas() {
  const text = await uiStateStore.consumeSession(KEY);
  if (!text) return null;
  await uiStateStore.setSession(KEY, text);
  try {
    const state = JSON.parse(text);
    return state && Array.isArray(state.nodes) && Array.isArray(state.edges) ? state : null;
  } catch {
    return null;
  }
}
