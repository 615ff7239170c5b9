// The bar at the top of every page: the product name, the page's title and a link back
// to the start page.
import { useEffect, useRef } from 'react';
import { iconElement } from './icons.js';

function Icon({ group, name, size = 20 }) {
  const ref = useRef(null);
  useEffect(() => {
    const host = ref.current;
    if (!host) return undefined;
    const svg = iconElement(host.ownerDocument, group, name, size);
    if (svg) host.appendChild(svg);
    return () => svg && svg.remove();
  }, [group, name, size]);
  return <span className="or-icon" ref={ref} />;
}

export function Header({ title, home = '/dashboard_start.html', children }) {
  return (
    <header className="or-header">
      <a className="or-header-home" href={home} aria-label="Orlune start page">
        <Icon group="dashboard" name="studio" />
        <span className="or-header-name">Orlune</span>
      </a>
      {title ? <h1 className="or-header-title">{title}</h1> : null}
      <div className="or-header-actions">{children}</div>
    </header>
  );
}

export { Icon };
