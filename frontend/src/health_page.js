import { setupHealthPage } from './pages/health.js';

setupHealthPage({
  runtime: window.orlune ?? null,
  list: document.getElementById('health-list'),
  doc: document,
  setInterval: window.setInterval.bind(window),
  now: () => new Date(),
});
