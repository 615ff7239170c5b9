// An interactive run: one flow kept open in a window of its own. Each message starts a run
// and returns at once; the session's events bring the activity lines and tell of each
// answer and of the run's state ("working", then "idle" or "cancelled"). The conversation
// shown is the one the session keeps, asked for on load and after each such event, so a
// page loaded again shows what the flow goes on from. The window's unload ends the session.
import { useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { setupModalEvents } from '../kit/modalEvents.js';
import { serviceCaller } from '../kit/serviceCalls.js';
import { shellEvents } from '../kit/services.js';
import { ModelsAndTools } from '../kit/ModelsAndTools.jsx';
import {
  ActivityPanel,
  Composer,
  MessageList,
  forService,
  keptMessages,
  useActivityFeed,
} from '../kit/conversation/index.js';
import { sessionEvent } from './interactive/session.js';

const call = serviceCaller('RunFlowsService', 'The Run Flows service is not available.');

// The session's conversation and whether a run is under way, as the session holds them.
// Asked again at every answer and change of state; answers to older asks that come late
// are dropped.
function useSessionConversation(id) {
  const [shown, setShown] = useState({ messages: [], working: false });
  const asked = useRef(0);
  const refresh = useRef(async () => {});
  refresh.current = async () => {
    const ask = ++asked.current;
    const got = await call('InteractiveGetConversation', id);
    if (!got || ask !== asked.current) return;
    setShown({ messages: keptMessages(got.messages), working: got.working === true });
  };
  useEffect(() => {
    const events = shellEvents();
    const names = ['response', 'cutoff', 'status'].map((kind) => sessionEvent(kind, id));
    const changed = () => refresh.current();
    if (events) for (const name of names) events.on(name, changed);
    changed();
    return () => {
      asked.current += 1;
      if (events && typeof events.off === 'function') for (const name of names) events.off(name, changed);
    };
  }, [id]);
  return { ...shown, refresh: () => refresh.current() };
}

// The error of the newest run, until the next starts.
function useRunError(id) {
  const [error, setError] = useState('');
  useEffect(() => {
    const events = shellEvents();
    if (!events) return undefined;
    const onStatus = (status) => {
      if (status === 'working') setError('');
    };
    const onError = (text) => setError(String(text || ''));
    events.on(sessionEvent('status', id), onStatus);
    events.on(sessionEvent('error', id), onError);
    return () => {
      if (typeof events.off !== 'function') return;
      events.off(sessionEvent('status', id), onStatus);
      events.off(sessionEvent('error', id), onError);
    };
  }, [id]);
  return error;
}

function FlowContext({ context }) {
  if (!context) return null;
  return (
    <dl className="or-int-context">
      <ModelsAndTools pairs={context.providerModelPairs} tools={context.tools} />
    </dl>
  );
}

function InteractivePage({ id }) {
  const [info, setInfo] = useState(null);
  const [context, setContext] = useState(null);
  const [text, setText] = useState('');
  // An answer under way when the run was cancelled stays, marked as cut off.
  const { messages, working: busy, refresh } = useSessionConversation(id);
  const [activity, clearActivity] = useActivityFeed(
    () => call('InteractiveGetActivityHistory', id),
    sessionEvent('activity', id),
  );
  const error = useRunError(id);

  useEffect(() => {
    call('InteractiveGetInfo', id).then((got) => {
      if (!got) return;
      setInfo(got);
      document.title = `Interactive: ${got.name}`;
    });
    call('InteractiveGetFlowContext', id).then(setContext);
    // The session ends with its window.
    const close = () => call('InteractiveCloseSession', id);
    window.addEventListener('pagehide', close);
    return () => window.removeEventListener('pagehide', close);
  }, [id]);

  const send = async (message, attachments) => {
    setText('');
    await call('InteractiveInput', id, message, attachments.map(forService));
    await refresh();
  };

  return (
    <>
      <header className="or-header or-int-head">
        <div>
          <h1 className="or-header-title" data-role="title">
            {info ? `Interactive: ${info.name}` : 'Interactive run'}
          </h1>
          <p className="or-muted" data-role="path">{info ? info.path : ''}</p>
        </div>
      </header>
      <main className="or-focus-canvas or-interactive" data-session={id} data-busy={busy ? 'true' : 'false'}>
        <div className="or-focus-canvas-bar">
          <FlowContext context={context} />
        </div>
        <section className="or-focus-canvas-main or-card or-int-conversation" aria-label="Conversation">
          <MessageList messages={messages} busy={busy} empty="Write a message to run the flow." />
          {error ? <p className="or-int-error" role="alert" data-role="error">{error}</p> : null}
          <Composer text={text} onText={setText} onSend={send} busy={busy} disabled={!info}
                    onCancel={() => call('InteractiveCancelExecution', id)} />
        </section>
        <aside className="or-focus-canvas-side or-card or-int-activity">
          <ActivityPanel lines={activity} onClear={clearActivity} />
        </aside>
      </main>
    </>
  );
}

const id = new URLSearchParams(window.location.search).get('session') || '';
if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<InteractivePage id={id} />);
