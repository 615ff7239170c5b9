// The header of the settings, secrets, providers and Workbench pages: the way back (to
// the start page unless the page was entered from elsewhere), the page's badge, its title
// and what it is for.
import { ThemeIcon } from './ThemeIcon.jsx';

export function BackHeader({ icon, title, subtitle, href = '/dashboard_start.html' }) {
  return (
    <header className="or-header or-back-header">
      <a className="or-back" href={href}>
        ‹ Back
      </a>
      <span className="or-badge">
        <ThemeIcon group={icon.group} name={icon.name} size={20} />
      </span>
      <div className="or-back-header-text">
        <h1>{title}</h1>
        <p className="or-muted">{subtitle}</p>
      </div>
    </header>
  );
}
