// How the journal pages open a confirmed web address: through the application's browser
// launcher, else a new browser window that learns nothing of this page.
import { boundService } from './services.js';

const WEB = /^https?:\/\//i;

export async function openExternalLink(address, win = globalThis) {
  if (!WEB.test(address)) return;
  const util = boundService('UtilService', win);
  if (util && typeof util.OpenURLInBrowser === 'function') {
    try {
      await util.OpenURLInBrowser(address);
      return;
    } catch (e) {
      console.warn('OpenURLInBrowser failed', e && e.message);
    }
  }
  win.open(address, '_blank', 'noopener,noreferrer');
}
