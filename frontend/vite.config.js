// Builds the pages into dist/, which the application embeds and serves from memory.
import { readFileSync, existsSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

import { THEMES, THEME_SHEETS, themeStylesheet } from './themes/themes.js';

const pages = [
  'index',
  'loading_page',
  'health',
  'dashboard_start',
  'not_found',
  'servers',
  'journal',
  'journal_monitor',
  'providers',
  'genesettings',
  'secrets',
  'runflows',
  'workbench',
  'studio',
  'scheduler_monitor',
  'workbench_interactive',
];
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

// What every page's head starts with: the content security policy (own origin only, plus
// app:// connections, data: images and fonts, inline styles and scripts with the pages'
// nonce), the base stylesheet, the default theme link and the theme loader, which must
// run before the body is drawn.
const CSP =
  "default-src 'self'; connect-src 'self' app://*; img-src 'self' data:; font-src 'self' data:; " +
  "style-src 'self' 'unsafe-inline'; script-src 'self' 'nonce-orlune-pages'; base-uri 'self'; " +
  "form-action 'self'";

function pageHead() {
  const head = (tag, attrs) => ({ tag, attrs, injectTo: 'head-prepend' });
  return {
    name: 'orlune-page-head',
    transformIndexHtml: {
      order: 'pre',
      handler: () => [
        head('meta', { charset: 'utf-8' }),
        head('meta', { name: 'viewport', content: 'width=device-width, initial-scale=1' }),
        head('meta', { 'http-equiv': 'Content-Security-Policy', content: CSP }),
        head('link', { rel: 'stylesheet', href: '/style.css' }),
        head('link', {
          rel: 'stylesheet',
          href: '/themes/default/theme.css',
          'data-theme': 'true',
          'data-theme-default': '/themes/default/theme.css',
        }),
        head('script', { src: '/themes/theme-loader.js' }),
      ],
    },
  };
}

// The page the shell loads out of sight at start, in the web process every window shares:
// the sheets each page links and the scripts two or more pages import (the React chunk
// among them), with the kit, as module preloads, fetched and parsed but not run. A window's
// first page then finds them in that process's memory.
function preparedPage() {
  return {
    name: 'orlune-prepared-page',
    generateBundle(_, bundle) {
      const users = new Map();
      const walk = (file, seen) => {
        if (seen.has(file) || bundle[file]?.type !== 'chunk') return;
        seen.add(file);
        users.set(file, (users.get(file) ?? 0) + 1);
        for (const next of bundle[file].imports) walk(next, seen);
      };
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || !chunk.isEntry || !pages.includes(chunk.name)) continue;
        const seen = new Set();
        for (const file of chunk.imports) walk(file, seen);
      }
      const shared = [...users].filter(([, n]) => n >= 2).map(([file]) => file);
      if (bundle['assets/kit.js']) shared.push('assets/kit.js');
      const links = [
        `<meta http-equiv="Content-Security-Policy" content="${CSP}">`,
        '<link rel="stylesheet" href="/style.css">',
        '<link rel="stylesheet" href="/themes/default/theme.css">',
        ...shared.sort().map((file) => `<link rel="modulepreload" crossorigin href="/${file}">`),
      ];
      this.emitFile({
        type: 'asset',
        fileName: 'prepare.html',
        source: `<!doctype html>\n<html><head><meta charset="utf-8">\n${links.join('\n')}\n</head><body></body></html>\n`,
      });
    },
  };
}

export default defineConfig({
  base: '/',
  publicDir: 'public',
  plugins: [react(), pageHead(), themeFolders(), preparedPage()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything is served from memory under one origin: no inlined data URLs needed.
    assetsInlineLimit: 0,
    // The layout engine of the Studio's "Arrange" is one chunk of about 1.4 MB, loaded on
    // first use only.
    chunkSizeWarningLimit: 1600,
    rollupOptions: {
      input: {
        ...Object.fromEntries(pages.map((p) => [p, resolve(here, `${p}.html`)])),
        kit: resolve(here, 'src/kit/index.js'),
      },
      // The kit keeps a fixed name, so page scripts can load it by path; it shares its
      // modules (and their state) with the pages that bundle them.
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: (chunk) =>
          chunk.name === 'kit' ? 'assets/kit.js' : 'assets/[name]-[hash].js',
      },
    },
  },
});
