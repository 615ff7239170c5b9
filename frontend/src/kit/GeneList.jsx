// The left column of the settings and secrets pages: a search field over the list of
// genes. The page says what each entry counts and which entries cannot be opened.
import { ThemeIcon } from './ThemeIcon.jsx';

// `entries`: {name, profiles, count, disabled}; `status`: a text shown in place of the
// list (loading, a failure), or null; `stacked`: the count on a line below the name.
export function GeneList({ entries, status, selected, search, onSearch, onOpen, stacked = false }) {
  return (
    <aside className="or-gene-column or-card">
      <label className="or-search">
        <ThemeIcon group="expressionTemplates" name="search" size={16} />
        <input
          type="search"
          className="or-gene-search"
          placeholder="Search genes..."
          value={search}
          onChange={(e) => onSearch(e.target.value)}
        />
      </label>
      <div className={stacked ? 'or-gene-list is-stacked' : 'or-gene-list'}>
        {status !== null ? (
          <p className="or-gene-list-status or-muted">{status}</p>
        ) : entries.length === 0 ? (
          <p className="or-gene-list-status or-muted">No genes found.</p>
        ) : (
          entries.map((e) => (
            <button
              type="button"
              key={e.name}
              className={e.name === selected ? 'or-gene-entry is-open' : 'or-gene-entry'}
              data-gene={e.name}
              disabled={e.disabled}
              onClick={() => onOpen(e.name)}
            >
              <span className="or-gene-entry-name">
                {e.name}
                {e.profiles > 1 ? (
                  <span className="or-gene-entry-profiles"> (profiles: {e.profiles})</span>
                ) : null}
              </span>
              <span className="or-gene-entry-count">{e.count}</span>
              <span className="or-gene-entry-arrow" aria-hidden="true">
                ›
              </span>
            </button>
          ))
        )}
      </div>
    </aside>
  );
}
