// The icon of a block kind: SVG markup the Studio service carries in its palette, drawn by
// this application (the service's own constants, never data from a flow file).
export function KindIcon({ entry, size = 18 }) {
  if (!entry || !entry.icon || !entry.icon.trim().startsWith('<svg')) return null;
  return (
    <span className="or-st-kind-icon" style={{ width: size, height: size }}
          dangerouslySetInnerHTML={{ __html: entry.icon }} />
  );
}

// The avatar picture of a block: an image of the application's avatar folder.
export function avatarUrl(id) {
  const name = String(id || '').trim();
  if (!name || /[/\\]/.test(name) || name.startsWith('.')) return '';
  return `/assets/blockAvatars/${encodeURIComponent(name)}.jpg`;
}
