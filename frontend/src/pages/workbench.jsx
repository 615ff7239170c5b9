// The Workbench: a conversation with the default flow (the chosen provider, model and
// tools) or with a flow the Studio handed over. A message's call lasts the flow's run;
// the page stays live meanwhile, shows the flow's activity as it happens and can cancel.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { BackHeader } from '../kit/BackHeader.jsx';
import { ThemeIconsProvider } from '../kit/ThemeIcon.jsx';
import { setupModalEvents } from '../kit/modalEvents.js';
import { serviceCaller } from '../kit/serviceCalls.js';
import { uiStateStore } from '../kit/uiStateStore.js';
import {
  ActivityPanel,
  Composer,
  MessageList,
  PromptPicker,
  forService,
  historyEntries,
  keptMessages,
  markNotAnswered,
  messagesFromHistory,
  useActivityFeed,
  useTranscript,
  userMessage,
  withPromptText,
} from '../kit/conversation/index.js';
import { ProviderBar } from './workbench/ProviderBar.jsx';
import { StudioFlowBar } from './workbench/StudioFlowBar.jsx';
import { canSend, conversationOnEntry } from './workbench/flowState.js';
import { ToolPicker } from './workbench/ToolPicker.jsx';

const call = serviceCaller('WorkbenchService', 'The Workbench service is not available.');
// Written by the dashboard when its WorkBench box is chosen.
const ENTRY_KEY = 'orlune:workbenchEntry';
// The conversation as shown, kept for the page's next load in this run of the app.
const CONVERSATION_KEY = 'orlune:workbenchConversation';

const listPrompts = () => call('ListPrompts');
const getParameters = (name) => call('GetPromptParameters', name);
const getText = (name, args) => call('GetPromptTextWithArgs', name, args);
const loadTools = () => call('GetToolInventory');
const loadActivity = () => call('GetActivityHistory');

// A new Studio hand-over's conversation puts the one before it here, and the hand-over
// it belongs to there (see conversationOnEntry).
const ASIDE_KEY = 'orlune:workbenchConversationAside';
const HAND_OVER_KEY = 'orlune:workbenchHandOver';

const storeJSON = (key, value) =>
  value === null ? uiStateStore.removeLocal(key) : uiStateStore.setLocalJSON(key, value);

// The flow the next message goes to, the conversation that belongs with it handed back to
// the service, and the stored provider and model put to work, in that order: the flow
// decides what the conversation is replayed into.
async function enter(restore) {
  const entry = (await call('GetEntryContext')) || {};
  const flow = (await call('GetFlowContext')) || null;
  const kept = await uiStateStore.getLocalJSON(CONVERSATION_KEY, null);
  const aside = await uiStateStore.getLocalJSON(ASIDE_KEY, null);
  const next = conversationOnEntry({
    flow,
    kept: kept === null ? messagesFromHistory(await call('GetConversationHistory')) : keptMessages(kept),
    aside: aside === null ? null : keptMessages(aside),
    seen: await uiStateStore.getLocalJSON(HAND_OVER_KEY, null),
  });
  await storeJSON(ASIDE_KEY, next.aside);
  await storeJSON(HAND_OVER_KEY, next.seen);
  restore(next.messages);
  await call('SetConversationHistory', historyEntries(next.messages));
  const selection = (await call('GetProviderSelection')) || {};
  if (flow?.studio) return { entry, selection, flow };
  if (selection.provider && selection.model)
    await call('SetProviderModel', selection.provider, selection.model);
  return { entry, selection, flow: (await call('GetFlowContext')) || null };
}

// Where the page was entered from decides the flow first.
async function startUp(restore) {
  const source = await uiStateStore.consumeSession(ENTRY_KEY);
  if (source) await call('SetEntrySource', source);
  return enter(restore);
}

function Workbench() {
  // An answer under way when the run was cancelled stays, marked as cut off.
  const { messages, update, current } = useTranscript(
    'workbench.flowResponse',
    CONVERSATION_KEY,
    'workbench.flowCutOff',
  );
  const [entry, setEntry] = useState({ backUrl: '/dashboard_start.html', customFlow: false });
  const [selection, setSelection] = useState({ provider: '', model: '' });
  // The provider the picker shows, which may not be the one the service holds.
  const [picked, setPicked] = useState('');
  const [flow, setFlow] = useState(null);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  // Until the start-up calls are done, a choice made here could be overtaken by them.
  const [ready, setReady] = useState(false);
  const [activity, clearActivity] = useActivityFeed(loadActivity, 'workbench.callbackOutput');

  const entered = useCallback(({ entry: e, selection: s, flow: f }) => {
    setEntry((was) => ({ ...was, ...e }));
    setSelection({ provider: s.provider || '', model: s.model || '' });
    setFlow(f);
    setReady(true);
  }, []);
  useEffect(() => {
    startUp((restored) => update(() => restored)).then(entered);
  }, [update, entered]);

  const refreshFlow = async () => setFlow((await call('GetFlowContext')) || null);

  const handBack = () => call('SetConversationHistory', historyEntries(current()));
  // The pair shown is the one the service holds afterwards, so a refused choice shows as such.
  const chooseModel = async (provider, model) => {
    await call('SetProviderModel', provider, model);
    const held = (await call('GetProviderSelection')) || {};
    setSelection({ provider: held.provider || '', model: held.model || '' });
    if (held.provider === provider && held.model === model)
      setEntry((was) => ({ ...was, customFlow: false, backUrl: '/dashboard_start.html' }));
    await refreshFlow();
  };
  // Back to the pickers: the Studio flow stops being current, and the conversation from
  // before it comes back with the pickers' flow.
  const leaveStudioFlow = async () => {
    setReady(false);
    await call('SetEntrySource', 'dashboard');
    entered(await enter((restored) => update(() => restored)));
  };
  const applyTools = async (names) => {
    const answer = await call('SetToolSelection', names);
    // A new selection builds a new flow, which starts without the conversation.
    await handBack();
    await refreshFlow();
    return answer;
  };
  const send = async (message, attachments) => {
    const sent = userMessage(message, attachments);
    update((all) => [...all, sent]);
    setText('');
    setBusy(true);
    const outcome = await call('Input', message, attachments.map(forService));
    setBusy(false);
    // The service said why already (an error dialog).
    if (outcome !== 'answered' && outcome !== 'cancelled') update((all) => markNotAnswered(all, sent));
    await handBack();
  };
  const clearConversation = async () => {
    update(() => []);
    await call('ClearConversationHistory');
  };
  const clearLines = async () => {
    await call('ClearActivityHistory');
    clearActivity();
  };

  return (
    <ThemeIconsProvider>
      <BackHeader icon={{ group: 'dashboard', name: 'workbench' }} title="WorkBench"
                  subtitle="Chat with a flow and the tools you choose." href={entry.backUrl} />
      <main className="or-focus-canvas or-workbench" data-ready={ready ? 'true' : 'false'}>
        <div className="or-focus-canvas-bar or-wb-bar">
          {flow?.studio ? (
            <StudioFlowBar flow={flow} onLeave={leaveStudioFlow} disabled={!ready || busy} />
          ) : (
            <>
              <ProviderBar provider={selection.provider} model={selection.model} onChoose={chooseModel}
                           onPick={setPicked} disabled={!ready} />
              <ToolPicker load={loadTools} apply={applyTools} />
            </>
          )}
          <PromptPicker listPrompts={listPrompts} getParameters={getParameters} getText={getText}
                        onInsert={(t) => setText((was) => withPromptText(was, t))} />
          <span className="or-conv-spacer" />
          <button type="button" className="or-button or-button-secondary" data-role="clear-conversation"
                  disabled={busy || messages.length === 0} onClick={clearConversation}>
            New conversation
          </button>
        </div>
        <section className="or-focus-canvas-main or-card or-wb-conversation" aria-label="Conversation">
          <MessageList messages={messages} busy={busy}
                       empty={flow?.studio ? 'Write a message to the flow from the Studio.'
                                           : 'Choose a provider and a model, then write a message.'}
                       onSaveImage={(image) => call('SaveImage', image.base64, image.mimeType)} />
          <Composer text={text} onText={setText} onSend={send} busy={busy} disabled={!ready}
                    sendable={canSend({ flow, selection, picked })}
                    onCancel={() => call('CancelExecution', 'cancelled from the Workbench page')} />
        </section>
        <aside className="or-focus-canvas-side or-card or-wb-activity">
          <ActivityPanel lines={activity} onClear={clearLines} />
        </aside>
      </main>
    </ThemeIconsProvider>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<Workbench />);
