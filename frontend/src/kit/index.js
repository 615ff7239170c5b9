// The page kit in one module, for pages and page scripts that load it by its fixed path
// (/assets/kit.js).
export { boundService, shellEvents } from './services.js';
export { iconElement, iconRecord, svgFromRecord } from './icons.js';
export {
  setupModalEvents,
  showConfirmDialog,
  showErrorDialog,
  showInfoDialog,
  showInputDialog,
  showNoticeDialog,
} from './modalEvents.js';
export { uiStateStore, createStore } from './uiStateStore.js';
export { copyText } from './clipboard.js';
export { orderJournalText } from './journalOrder.js';
export { addCopyButtons, copyButton } from './copyButtons.js';
export {
  bindLinkHandling,
  linkDetails,
  renderMarkdown,
  showLinkOverlay,
} from './markdown.js';
export { openExternalLink } from './externalLinks.js';
export { fetchProviderModels, listReadyProviders } from './providerService.js';
