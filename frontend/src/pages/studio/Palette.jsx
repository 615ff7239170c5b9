// The palette: every block kind, searchable; a click adds one in the middle of the view,
// a drag adds it where it is dropped.
import { useMemo, useState } from 'react';
import { searchPalette } from './canvas.js';
import { KindIcon } from './KindIcon.jsx';

export const DRAG_TYPE = 'application/x-orlune-block';

export function Palette({ palette, onAdd }) {
  const [query, setQuery] = useState('');
  const shown = useMemo(() => searchPalette(palette, query), [palette, query]);
  return (
    <aside className="or-st-palette" aria-label="Blocks">
      <input type="search" className="or-st-search" placeholder="Search blocks" value={query}
             aria-label="Search blocks" onChange={(e) => setQuery(e.target.value)} />
      {palette === null ? <p className="or-muted">Loading...</p> : null}
      {palette && shown.length === 0 ? <p className="or-muted">No block matches.</p> : null}
      <ul>
        {shown.map((entry) => (
          <li key={entry.type}>
            <button type="button" className="or-st-palette-item" data-palette-type={entry.type}
                    draggable onClick={() => onAdd(entry)}
                    onDragStart={(e) => {
                      e.dataTransfer.setData(DRAG_TYPE, entry.type);
                      e.dataTransfer.effectAllowed = 'copy';
                    }}
                    title={entry.description}>
              <KindIcon entry={entry} size={20} />
              <span className="or-st-palette-text">
                <span className="or-st-palette-name">{entry.display_name || entry.label}</span>
                {entry.description ? <span className="or-st-palette-desc">{entry.description}</span> : null}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}
