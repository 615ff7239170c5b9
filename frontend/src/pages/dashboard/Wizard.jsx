// The six-step introduction to the dashboard, a modal over the page.
import { useEffect } from 'react';
import { ThemeIcon } from '../../kit/ThemeIcon.jsx';

const Inline = ({ name }) => <ThemeIcon group="wizard" name={name} size={16} />;

export const STEPS = [
  {
    icon: 'welcome',
    title: 'Welcome to Orlune Dashboard',
    subtitle: "Let's take a quick tour of your command center",
    body: (
      <p>
        The dashboard is where every part of Orlune starts: it counts what your genes offer and
        leads to the pages where you build, run and configure. This tour shows what each part is
        for.
      </p>
    ),
  },
  {
    icon: 'gene',
    title: 'Understanding Orlune Genes',
    subtitle: 'The building blocks of your workflows',
    body: (
      <p>
        <Inline name="package" /> A gene is one installable file that packs{' '}
        <Inline name="tools" /> tools, prompts, resources and flows. Drop it into the Genes folder
        and Orlune loads it and offers what it holds to AI clients over MCP.
      </p>
    ),
  },
  {
    icon: 'stats',
    title: 'Your Resource Overview',
    subtitle: 'Quick stats at a glance',
    body: (
      <ul>
        <li>Genes: the gene files loaded.</li>
        <li>Tools: what AI clients can call, built-in tools included, and the tasks served beside them.</li>
        <li>Prompts and Resources: the texts and documents the genes offer.</li>
        <li>
          <Inline name="target" /> Local Flows: flow files in your Flows folder; Gene Flows: flows
          that genes bring.
        </li>
      </ul>
    ),
  },
  {
    icon: 'orchestrate',
    title: 'Orchestrate, Control and Create',
    subtitle: 'Build and run your workflows',
    body: (
      <ul>
        <li>
          <Inline name="studio" /> Studio: draw flows of LLM blocks on a canvas.
        </li>
        <li>
          <Inline name="workbench" /> WorkBench: chat with a flow and the tools you choose.
        </li>
        <li>
          <Inline name="runflows" /> RunFlows: run flows in the background or on a schedule.
        </li>
      </ul>
    ),
  },
  {
    icon: 'features',
    title: 'Additional Features',
    subtitle: 'Configuration and management tools',
    body: (
      <ul>
        <li>
          <Inline name="book" /> Journal: read the entries your flows and agents keep.
        </li>
        <li>
          <Inline name="settings" /> Secrets: API keys and gene secrets in your keyring.
        </li>
        <li>AI Providers: the model services your flows talk to.</li>
        <li>MCP Servers: where AI clients connect to your genes.</li>
      </ul>
    ),
  },
  {
    icon: 'success',
    title: "You're All Set!",
    subtitle: 'Ready to start building with Orlune',
    body: (
      <ol>
        <li>Explore Studio</li>
        <li>Configure Providers</li>
        <li>Run Your First Flow</li>
      </ol>
    ),
  },
];

// `steps` and the last button's label default to the dashboard's own tour.
export function Wizard({ step, onStep, onClose, steps = STEPS, finishLabel = 'Get Started' }) {
  const open = step !== null;
  useEffect(() => {
    if (!open) return undefined;
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.body.style.overflow = previous;
      document.removeEventListener('keydown', onKey);
    };
  }, [open, onClose]);
  if (!open) return null;
  const s = steps[step];
  const last = step === steps.length - 1;
  return (
    <div className="or-wizard-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="or-wizard" role="dialog" aria-modal="true" aria-labelledby="or-wizard-title">
        <button type="button" className="or-wizard-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <header className="or-wizard-head">
          <ThemeIcon group="wizard" name={s.icon} size={48} />
          <h2 id="or-wizard-title">{s.title}</h2>
          <p className="or-muted">{s.subtitle}</p>
        </header>
        <div className="or-wizard-body">{s.body}</div>
        <div className="or-wizard-dots">
          {steps.map((_, i) => (
            <button type="button" key={i} aria-label={`Step ${i + 1}`}
                    aria-current={i === step ? 'step' : undefined} onClick={() => onStep(i)} />
          ))}
        </div>
        <p className="or-wizard-count">
          Step {step + 1} of {steps.length}
        </p>
        <footer className="or-wizard-buttons">
          <button type="button" className="or-button or-button-secondary" data-role="back"
                  disabled={step === 0} onClick={() => onStep(step - 1)}>
            Back
          </button>
          <button type="button" className="or-button" data-role="next" autoFocus
                  onClick={() => (last ? onClose() : onStep(step + 1))}>
            {last ? finishLabel : 'Next'}
          </button>
        </footer>
      </div>
    </div>
  );
}
