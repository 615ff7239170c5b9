// The start page: the ways to every page, what the genes offer, the version with its
// update check, the theme switch, a message card and an introduction.
import { useCallback, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Header } from '../kit/Header.jsx';
import { setupModalEvents } from '../kit/modalEvents.js';
import { Dots } from './dashboard/Dots.jsx';
import { MessageCard } from './dashboard/MessageCard.jsx';
import { NavBoxes } from './dashboard/NavBoxes.jsx';
import { ResourceOverview } from './dashboard/ResourceOverview.jsx';
import { ThemeIconsProvider } from '../kit/ThemeIcon.jsx';
import { ThemeSwitch } from './dashboard/ThemeSwitch.jsx';
import { VersionLine } from './dashboard/VersionLine.jsx';
import { Wizard } from './dashboard/Wizard.jsx';

function Dashboard() {
  const [step, setStep] = useState(null);
  const close = useCallback(() => setStep(null), []);
  return (
    <ThemeIconsProvider>
      <Header>
        <button type="button" className="or-button or-button-secondary" data-role="wizard"
                title="Open Wizard" onClick={() => setStep(0)}>
          Wizard
        </button>
      </Header>
      <div className="or-dashboard">
        <aside className="or-dashboard-side">
          <NavBoxes />
          <ThemeSwitch />
          <VersionLine />
        </aside>
        <main className="or-dashboard-main">
          <Dots />
          <div className="or-dashboard-cards">
            <ResourceOverview />
            <MessageCard />
          </div>
        </main>
      </div>
      <Wizard step={step} onStep={setStep} onClose={close} />
    </ThemeIconsProvider>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<Dashboard />);
