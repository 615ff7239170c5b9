// Builds the pages into dist/, which the application embeds and serves from memory.
import { readFileSync, existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

import { THEMES, THEME_SHEETS, themeStylesheet } from './themes/themes.js';

const pages = ['index', 'loading_page', 'health', 'dashboard_start'];
const here = import.meta.dirname;

// Every theme folder holds the same sheets: the theme's design tokens lead its base.css,
// the page sheets are shared, and theme.css imports them all in a fixed order. A sheet a
// page has not brought yet is written empty, so the imports never miss.
function themeFolders() {
  const read = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : '');
  return {
    name: 'orlune-themes',
    generateBundle() {
      const icons = readFileSync(resolve(here, 'themes/orluneICONS.json'), 'utf8');
      for (const theme of THEMES) {
        const emit = (name, source) =>
          this.emitFile({ type: 'asset', fileName: `themes/${theme}/${name}`, source });
        emit('theme.css', themeStylesheet());
        emit('orluneICONS.json', icons);
        for (const sheet of THEME_SHEETS) {
          let source = read(resolve(here, 'themes/sheets', sheet));
          if (sheet === 'base.css') source = read(resolve(here, `themes/tokens/${theme}.css`)) + source;
          emit(sheet, source);
        }
      }
    },
  };
}

export default defineConfig({
  base: '/',
  publicDir: 'public',
  plugins: [themeFolders()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything is served from memory under one origin: no inlined data URLs needed.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(here, `${p}.html`)])),
    },
  },
});
