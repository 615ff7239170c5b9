import { setupLoadingPage } from './pages/loading.js';

setupLoadingPage({
  runtime: window.orlune ?? null,
  log: document.getElementById('log'),
  doc: document,
  navigate: (url) => window.location.replace(url),
  setTimeout: window.setTimeout.bind(window),
  console,
});
