// The theme folders and the sheets each of them holds, in the order theme.css imports them.
export const THEMES = ['default', 'dark'];

export const THEME_SHEETS = [
  'base.css',
  'header.css',
  'modal.css',
  'wizard-modal.css',
  'kit.css',
  'layouts/command-center.layout.css',
  'layouts/focus-canvas.layout.css',
  'layouts/shell-panel.layout.css',
  'layouts/runflows.control-room.layout.css',
  'workbench.css',
  'studio.css',
  'pages/dashboard.command-center.css',
  'index.css',
  'servers.css',
  'providers.css',
  'secrets.css',
  'health.css',
  'loading.css',
  'runflows.css',
  'scheduler.css',
  'journal.css',
  'genesettings.css',
];

export function themeStylesheet() {
  return THEME_SHEETS.map((sheet) => `@import url("./${sheet}");\n`).join('');
}
