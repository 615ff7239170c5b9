// The start page: the shared header over the page's content; in-page dialogs show the
// application's messages.
import { createRoot } from 'react-dom/client';
import { Header } from '../kit/Header.jsx';
import { setupModalEvents } from '../kit/modalEvents.js';

function Dashboard() {
  return (
    <>
      <Header title="Dashboard" />
      <main>
        <p className="or-muted">Dashboard</p>
      </main>
    </>
  );
}

setupModalEvents();
createRoot(document.getElementById('root')).render(<Dashboard />);
