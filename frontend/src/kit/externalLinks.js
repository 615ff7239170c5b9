// How the journal pages open a confirmed web address: through the application's browser
// launcher, else a new browser window that learns nothing of this page.
import { boundService, callMethod } from './services.js';

const WEB = /^https?:\/\//i;

export async function openExternalLink(address, win = globalThis) {
  if (!WEB.test(address)) return;
  const got = await callMethod(boundService('UtilService', win), 'OpenURLInBrowser', address);
  if (!got.missing && !('error' in got)) return;
  if ('error' in got) console.warn('OpenURLInBrowser failed', got.error);
  win.open(address, '_blank', 'noopener,noreferrer');
}
