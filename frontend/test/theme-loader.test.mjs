import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { FakeElement } from './fake-dom.mjs';

const loader = readFileSync(new URL('../public/themes/theme-loader.js', import.meta.url), 'utf8');

// Runs the loader in a page with `stored` under "orlune-theme" (undefined: nothing stored;
// 'throw': storage that fails).
function page(stored) {
  const items = new Map(stored === undefined || stored === 'throw' ? [] : [['orlune-theme', stored]]);
  const localStorage = {
    getItem: (k) => {
      if (stored === 'throw') throw new Error('denied');
      return items.has(k) ? items.get(k) : null;
    },
    setItem: (k, v) => {
      if (stored === 'throw') throw new Error('denied');
      items.set(k, v);
    },
  };
  const link = new FakeElement('link');
  link.setAttribute('href', '/themes/default/theme.css');
  const documentElement = new FakeElement('html');
  const document = {
    documentElement,
    querySelector: (sel) => (sel === 'link[data-theme="true"]' ? link : null),
  };
  const window = { localStorage };
  vm.runInNewContext(loader, { window, document });
  return { window, link, documentElement, items };
}

describe('theme loader', () => {
  test('cleans the stored name before applying it', () => {
    const cases = [
      [undefined, 'default'],
      ['dark', 'dark'],
      ['  Dark ', 'dark'],
      ['my_theme-2', 'my_theme-2'],
      ['da rk', 'default'],
      ['dark.v2', 'default'],
      ['../dark', 'default'],
      ['', 'default'],
      ['throw', 'default'],
    ];
    for (const [stored, applied] of cases) {
      const p = page(stored);
      assert.equal(p.window.OrluneTheme.get(), applied, `stored ${stored}`);
      assert.equal(p.link.getAttribute('href'), `/themes/${applied}/theme.css`);
      assert.equal(p.link.getAttribute('data-theme-active'), applied);
      assert.equal(p.documentElement.getAttribute('data-theme'), applied);
    }
  });

  test('set stores the cleaned name and switches the page at once', () => {
    const p = page(undefined);
    assert.equal(p.window.OrluneTheme.set('DARK'), 'dark');
    assert.equal(p.items.get('orlune-theme'), 'dark');
    assert.equal(p.link.getAttribute('href'), '/themes/dark/theme.css');
    assert.equal(p.window.__orluneThemeAsset('orluneICONS.json'), '/themes/dark/orluneICONS.json');
    assert.equal(p.window.OrluneTheme.asset('x.css'), '/themes/dark/x.css');
    assert.equal(p.window.OrluneTheme.set('no/such'), 'default');
    assert.equal(page('throw').window.OrluneTheme.set('dark'), 'dark');
  });
});
