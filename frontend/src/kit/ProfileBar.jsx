// The profile bar of the settings and secrets pages: the open profile, Duplicate, Rename
// and Delete (not for the default profile), and a button per profile.
import { profileLabel } from './genes.js';

export function ProfileBar({ profiles, current, busy, onOpen, onDuplicate, onRename, onDelete }) {
  const named = current !== '';
  return (
    <div className="or-profile-bar">
      <div className="or-profile-current">
        <span className="or-muted">Current Profile:</span>{' '}
        <strong className="or-profile-name">{profileLabel(current)}</strong>
      </div>
      <div className="or-profile-actions">
        <button type="button" className="or-button or-button-secondary" data-action="duplicate"
                title="Duplicate profile" disabled={busy} onClick={onDuplicate}>
          Duplicate
        </button>
        <button type="button" className="or-button or-button-secondary" data-action="rename"
                title="Rename profile" disabled={busy || !named} onClick={onRename}>
          Rename
        </button>
        <button type="button" className="or-button or-button-danger" data-action="delete"
                title="Delete profile" disabled={busy || !named} onClick={onDelete}>
          Delete
        </button>
      </div>
      <div className="or-profile-list">
        <span className="or-muted">Profiles:</span>
        {profiles.length === 0 ? (
          <span className="or-muted">No profiles available.</span>
        ) : (
          profiles.map((p) => (
            <button type="button" key={p} data-profile={p}
                    className={p === current ? 'or-profile is-open' : 'or-profile'}
                    onClick={() => onOpen(p)}>
              {profileLabel(p)}
            </button>
          ))
        )}
      </div>
    </div>
  );
}
