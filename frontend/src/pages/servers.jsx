// The Servers page: every MCP server the application holds, with the address a client
// connects to, and creating, starting, stopping and deleting them.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Header } from '../kit/Header.jsx';
import { setupModalEvents, showConfirmDialog, showErrorDialog } from '../kit/modalEvents.js';
import { serviceCaller } from '../kit/serviceCalls.js';
import { boundService } from '../kit/services.js';
import { pollWhileShown } from '../kit/whileShown.js';
import { copyText } from '../kit/clipboard.js';
import { actionsOf, isInternal, newServerArgs, stateText, transportText } from './servers/rows.js';

const REFRESH_MS = 5000;

const service = () => boundService('MCPServerService');

// Runs one call of the service; a failure of the call itself is shown, the texts the
// service answers arrive as its own error events.
const call = serviceCaller('MCPServerService', 'The MCP server service is not available.');

function useServers() {
  const [rows, setRows] = useState(null);
  const refresh = useCallback(async () => {
    const s = service();
    if (!s) return;
    try {
      const listed = await s.ListMCPServers();
      setRows(Array.isArray(listed) ? listed : []);
    } catch (e) {
      console.warn('[servers] listing failed:', e && e.message);
    }
  }, []);
  useEffect(() => {
    refresh();
    return pollWhileShown(refresh, REFRESH_MS);
  }, [refresh]);
  return [rows, refresh];
}

function CopyButton({ text }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await copyText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch (e) {
      await showErrorDialog(`Could not copy the address: ${e && e.message}`);
    }
  };
  return (
    <button type="button" className="or-button or-button-secondary or-copy" data-role="copy"
            title="Copy the address" onClick={copy}>
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

function ServerRow({ row, refresh }) {
  const act = async (action) => {
    if (action === 'delete') {
      const sure = await showConfirmDialog(`Delete the MCP server '${row.Name}'?`, {
        confirmLabel: 'Delete',
        dangerConfirm: true,
      });
      if (!sure) return;
    }
    const method = { start: 'StartMCPServer', stop: 'StopMCPServer', delete: 'DeleteMCPServer' };
    await call(method[action], row.Name);
    await refresh();
  };
  const labels = { start: 'Start', stop: 'Stop', delete: 'Delete' };
  return (
    <tr data-server={row.Name} data-active={row.IsActive ? 'true' : 'false'}>
      <td className="or-server-name">{row.Name}</td>
      <td>{transportText(row)}</td>
      <td className="or-server-url">
        {row.URL ? (
          <>
            <code>{row.URL}</code>
            <CopyButton text={row.URL} />
          </>
        ) : (
          <span className="or-muted">inside the application</span>
        )}
      </td>
      <td className={row.IsActive ? 'or-state or-state-on' : 'or-state'}>{stateText(row)}</td>
      <td className="or-server-tools">{isInternal(row) ? '—' : row.Tools}</td>
      <td>{row.Statistics?.total_requests ?? 0}</td>
      <td className="or-server-actions">
        <div>
          {actionsOf(row).map((a) => (
            <button type="button" key={a} data-action={a}
                    className={a === 'delete' ? 'or-button or-button-danger' : 'or-button'}
                    onClick={() => act(a)}>
              {labels[a]}
            </button>
          ))}
        </div>
      </td>
    </tr>
  );
}

function CreateForm({ refresh }) {
  const empty = { name: '', runMode: 'http', address: '', mountPath: '' };
  const [form, setForm] = useState(empty);
  const field = (key) => ({
    value: form[key],
    onChange: (e) => setForm((f) => ({ ...f, [key]: e.target.value })),
  });
  const submit = async (e) => {
    e.preventDefault();
    const message = await call('NewMCPServer', ...newServerArgs(form));
    if (message === '') setForm(empty);
    await refresh();
  };
  return (
    <form className="or-card or-server-form" onSubmit={submit}>
      <h2>New server</h2>
      <label>
        Name
        <input name="name" placeholder="any name" {...field('name')} />
      </label>
      <label>
        Transport
        <select name="runMode" {...field('runMode')}>
          <option value="http">Streamable HTTP</option>
          <option value="sse">SSE</option>
        </select>
      </label>
      <label>
        Address
        <input name="address" placeholder="localhost:42600" {...field('address')} />
      </label>
      <label>
        Mount path
        <input name="mountPath" placeholder="/mcp" {...field('mountPath')} />
      </label>
      <button type="submit" className="or-button" data-role="create">
        Create
      </button>
    </form>
  );
}

function ServersPage() {
  const [rows, refresh] = useServers();
  return (
    <>
      <Header title="MCP Servers" />
      <main className="or-servers">
        <section className="or-card or-server-list">
          <table>
            <thead>
              <tr>
                <th>Name</th>
                <th>Transport</th>
                <th>Address</th>
                <th>State</th>
                <th>Tools</th>
                <th>Requests</th>
                <th aria-label="Actions" />
              </tr>
            </thead>
            <tbody>
              {(rows || []).map((row) => (
                <ServerRow row={row} refresh={refresh} key={`${row.Name}/${row.RunMode}`} />
              ))}
            </tbody>
          </table>
          {rows === null ? <p className="or-muted">Loading...</p> : null}
        </section>
        <CreateForm refresh={refresh} />
      </main>
    </>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<ServersPage />);
