// The navigation boxes of the left column, in their three groups.
import { boundService } from '../../kit/services.js';
import { uiStateStore } from '../../kit/uiStateStore.js';
import { ThemeIcon } from '../../kit/ThemeIcon.jsx';

export const WORKBENCH_ENTRY_KEY = 'orlune:workbenchEntry';

const GROUPS = [
  {
    label: 'Orchestrate, Control and Create',
    boxes: [
      { id: 'studio', name: 'Studio', href: '/studio.html', icon: 'studio',
        tip: 'Studio — visually create and orchestrate flows' },
      { id: 'workbench', name: 'WorkBench', href: '/workbench.html', icon: 'workbench',
        tip: 'WorkBench — run and test flows with providers/models' },
      { id: 'runflows', name: 'RunFlows', href: '/runflows.html', icon: 'runflows',
        tip: 'RunFlows — run and test flows with providers/models' },
    ],
  },
  {
    label: 'List and Read',
    boxes: [
      { id: 'journal', name: 'Journal', href: '/journal.html', icon: 'journal',
        tip: 'Journal — list and read saved entries' },
      { id: 'scheduler', name: 'Schedule Manager', icon: 'scheduler',
        tip: 'Schedule Manager — monitor and manage scheduled flows' },
    ],
  },
  {
    label: 'Configure',
    boxes: [
      { id: 'genes', name: 'Genes', href: '/genesettings.html', icon: 'settings',
        tip: 'Genes — manage gene settings' },
      { id: 'secrets', name: 'Secrets', href: '/secrets.html', icon: 'secrets',
        tip: 'Secrets — manage API keys and secrets' },
      { id: 'providers', name: 'AI Providers', href: '/providers.html', icon: 'providers',
        tip: 'AI Providers — configure model providers' },
      { id: 'servers', name: 'MCP Servers', href: '/servers.html', icon: 'servers',
        tip: 'MCP Servers — manage remote MCP servers' },
    ],
  },
];

async function openSchedulerMonitor() {
  const runFlows = boundService('RunFlowsService');
  try {
    if (!runFlows || typeof runFlows.OpenSchedulerMonitor !== 'function')
      throw new Error('the Run Flows service is not available');
    await runFlows.OpenSchedulerMonitor();
  } catch (e) {
    console.warn('[dashboard] opening the scheduler monitor failed:', e && e.message);
  }
}

// The Workbench learns where it was entered from before it loads.
async function enterWorkbench(href) {
  await uiStateStore.setSession(WORKBENCH_ENTRY_KEY, 'dashboard');
  globalThis.location.href = href;
}

function Box({ box }) {
  const content = (
    <>
      <ThemeIcon group="dashboard" name={box.icon} size={18} />
      <span>{box.name}</span>
    </>
  );
  if (!box.href) {
    return (
      <button type="button" className="or-nav-box" data-box={box.id} title={box.tip}
              onClick={openSchedulerMonitor}>
        {content}
      </button>
    );
  }
  if (box.id !== 'workbench') {
    return (
      <a className="or-nav-box" data-box={box.id} href={box.href} title={box.tip}>
        {content}
      </a>
    );
  }
  const enter = (e) => {
    e.preventDefault();
    enterWorkbench(box.href);
  };
  return (
    <a className="or-nav-box" data-box={box.id} href={box.href} title={box.tip} onClick={enter}
       onKeyDown={(e) => (e.key === ' ' || e.key === 'Spacebar') && enter(e)}>
      {content}
    </a>
  );
}

export function NavBoxes() {
  return (
    <nav className="or-nav" aria-label="Pages">
      {GROUPS.map((g) => (
        <section className="or-nav-group" key={g.label}>
          <h2 className="or-nav-label">{g.label}</h2>
          {g.boxes.map((b) => (
            <Box box={b} key={b.id} />
          ))}
        </section>
      ))}
    </nav>
  );
}
