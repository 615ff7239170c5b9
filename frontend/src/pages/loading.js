// The loading page: the welcome lines arrive as "log" events, "ready" stores that loading
// is done and moves on to the dashboard; a click anywhere moves on at once.
import { callMethod } from '../kit/services.js';

export const DASHBOARD = '/dashboard_start.html';
export const LEAVE_DELAY_MS = 150;

// env: { runtime (the page runtime or null), log (the log element), doc, navigate(url),
//        setTimeout, console }
export function setupLoadingPage(env) {
  let left = false;
  const leave = () => {
    if (left) return;
    left = true;
    env.navigate(DASHBOARD);
  };
  // Captured, so the click is taken before any element handles it.
  env.doc.addEventListener('click', leave, true);

  const rt = env.runtime;
  if (!rt) return { leave };
  rt.events.on('log', (data) => {
    const line = env.doc.createElement('div');
    line.className = 'log-line';
    line.textContent = data === undefined || data === null ? 'log' : String(data);
    env.log.appendChild(line);
    env.log.scrollTop = env.log.scrollHeight;
  });
  rt.events.on('time', (data) => {
    const el = env.doc.getElementById('time');
    if (el) el.textContent = String(data);
  });
  rt.events.on('ready', async () => {
    const util = rt.services && rt.services.UtilService;
    const got = await callMethod(util, 'SetUIState', 'local', 'orlune_loading_done', '1');
    if (got.missing || 'error' in got) {
      const why = got.missing ? 'no bound method UtilService.SetUIState' : got.error;
      env.console.warn('[loading] could not store orlune_loading_done:', why);
    }
    env.setTimeout(leave, LEAVE_DELAY_MS);
  });
  return { leave };
}
