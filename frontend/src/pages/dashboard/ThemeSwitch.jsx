// The switch between the default (light) and the dark theme, kept by the theme loader.
import { useState } from 'react';

function activeTheme() {
  const loader = globalThis.OrluneTheme;
  if (loader && typeof loader.get === 'function') return loader.get();
  return document.documentElement.getAttribute('data-theme') || 'default';
}

export function ThemeSwitch() {
  const [dark, setDark] = useState(() => activeTheme() === 'dark');
  const toggle = (e) => {
    const loader = globalThis.OrluneTheme;
    if (!loader || typeof loader.set !== 'function') return;
    setDark(loader.set(e.target.checked ? 'dark' : 'default') === 'dark');
  };
  return (
    <div className="or-theme-switch" title="Theme">
      <span>Light</span>
      <label className="or-switch">
        <input type="checkbox" role="switch" aria-label="Dark theme" checked={dark}
               onChange={toggle} />
        <span className="or-switch-track" aria-hidden="true" />
      </label>
      <span>Dark</span>
    </div>
  );
}
