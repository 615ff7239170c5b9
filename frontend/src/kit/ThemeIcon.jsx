// Icons drawn from the active theme's icon file, loaded once per page; while it loads, or
// when it cannot be loaded, no icons are drawn.
import { createContext, useContext, useEffect, useRef, useState } from 'react';
import { svgFromRecord } from './icons.js';

const IconFile = createContext(null);

function iconFileURL() {
  const theme = globalThis.OrluneTheme;
  return theme && typeof theme.asset === 'function'
    ? theme.asset('orluneICONS.json')
    : '/themes/default/orluneICONS.json';
}

export function ThemeIconsProvider({ children }) {
  const [icons, setIcons] = useState(null);
  useEffect(() => {
    let live = true;
    fetch(iconFileURL())
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(`status ${r.status}`))))
      .then((file) => live && setIcons(file))
      .catch((e) => console.warn('[icons] not loaded:', e && e.message));
    return () => {
      live = false;
    };
  }, []);
  return <IconFile.Provider value={icons}>{children}</IconFile.Provider>;
}

export function ThemeIcon({ group, name, size = 16 }) {
  const icons = useContext(IconFile);
  const ref = useRef(null);
  const record = icons && icons[group] ? icons[group][name] : null;
  useEffect(() => {
    if (icons && !record) console.warn(`[icons] no icon ${group}/${name} in the theme`);
    const host = ref.current;
    const svg = host && svgFromRecord(host.ownerDocument, record, size);
    if (svg) host.appendChild(svg);
    return () => svg && svg.remove();
  }, [icons, record, group, name, size]);
  return <span className="or-icon" data-icon={`${group}/${name}`} ref={ref} />;
}
