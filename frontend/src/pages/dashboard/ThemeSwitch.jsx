// The switch between the default theme, a dark blue, and the darker "Dark" theme, kept by
// the theme loader. Both are dark, so the default end is named after its colour.
import { useEffect, useState } from 'react';

function activeTheme() {
  const loader = globalThis.OrluneTheme;
  if (loader && typeof loader.get === 'function') return loader.get();
  return document.documentElement.getAttribute('data-theme') || 'default';
}

export function ThemeSwitch() {
  const [dark, setDark] = useState(() => activeTheme() === 'dark');
  // The theme may change without this switch (another window's choice, a script): the
  // switch follows what the document wears.
  useEffect(() => {
    const follow = () => setDark(activeTheme() === 'dark');
    const watch = new MutationObserver(follow);
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    follow();
    return () => watch.disconnect();
  }, []);
  const toggle = (e) => {
    const loader = globalThis.OrluneTheme;
    if (!loader || typeof loader.set !== 'function') return;
    setDark(loader.set(e.target.checked ? 'dark' : 'default') === 'dark');
  };
  return (
    <div className="or-theme-switch" title="Theme">
      <span data-theme-end="default">Blue</span>
      <label className="or-switch">
        <input type="checkbox" role="switch" aria-label="Dark theme" checked={dark}
               onChange={toggle} />
        <span className="or-switch-track" aria-hidden="true" />
      </label>
      <span data-theme-end="dark">Dark</span>
    </div>
  );
}
