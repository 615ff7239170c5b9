// What a page is for, shown until the person opens something: an icon, a heading, a
// paragraph and three points, each with its icon and lead word.
import { ThemeIcon } from './ThemeIcon.jsx';

export function IntroPanel({ icon, title, text, points }) {
  return (
    <section className="or-intro or-card">
      {icon ? <ThemeIcon group={icon.group} name={icon.name} size={40} /> : null}
      <h2>{title}</h2>
      <p className="or-muted">{text}</p>
      <ul className="or-intro-points">
        {points.map((p) => (
          <li key={p.lead}>
            <ThemeIcon group={p.icon.group} name={p.icon.name} size={20} />
            <span>
              <strong>{p.lead}</strong> {p.text}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
