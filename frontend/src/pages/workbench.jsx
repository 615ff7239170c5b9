// The Workbench: a conversation with the default flow (the chosen provider, model and
// tools) or with a flow the Studio handed over. A message's call lasts the flow's run;
// the page stays live meanwhile, shows the flow's activity as it happens and can cancel.
import { useEffect, useState } from 'react';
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
  messagesFromHistory,
  useActivityFeed,
  useTranscript,
  userMessage,
  withPromptText,
} from '../kit/conversation/index.js';
import { ProviderBar } from './workbench/ProviderBar.jsx';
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

// Where the page was entered from, the conversation handed back to the service, and the
// stored provider and model put to work, in that order: the entry decides the flow that
// the conversation is replayed into.
async function startUp(restore) {
  const source = await uiStateStore.consumeSession(ENTRY_KEY);
  if (source) await call('SetEntrySource', source);
  const entry = (await call('GetEntryContext')) || {};
  const kept = await uiStateStore.getLocalJSON(CONVERSATION_KEY, null);
  const messages =
    kept === null ? messagesFromHistory(await call('GetConversationHistory')) : keptMessages(kept);
  restore(messages);
  await call('SetConversationHistory', historyEntries(messages));
  const selection = (await call('GetProviderSelection')) || {};
  if (!entry.customFlow && selection.provider && selection.model)
    await call('SetProviderModel', selection.provider, selection.model);
  return { entry, selection };
}

function Workbench() {
  const { messages, update, current } = useTranscript('workbench.flowResponse', CONVERSATION_KEY);
  const [entry, setEntry] = useState({ backUrl: '/dashboard_start.html', customFlow: false });
  const [selection, setSelection] = useState({ provider: '', model: '' });
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  // Until the start-up calls are done, a choice made here could be overtaken by them.
  const [ready, setReady] = useState(false);
  const [activity, clearActivity] = useActivityFeed(loadActivity, 'workbench.callbackOutput');

  useEffect(() => {
    startUp((restored) => update(() => restored)).then(({ entry: e, selection: s }) => {
      setEntry((was) => ({ ...was, ...e }));
      setSelection({ provider: s.provider || '', model: s.model || '' });
      setReady(true);
    });
  }, [update]);

  const handBack = () => call('SetConversationHistory', historyEntries(current()));
  // The pair shown is the one the service holds afterwards, so a refused choice shows as such.
  const chooseModel = async (provider, model) => {
    await call('SetProviderModel', provider, model);
    const held = (await call('GetProviderSelection')) || {};
    setSelection({ provider: held.provider || '', model: held.model || '' });
    if (held.provider === provider && held.model === model)
      setEntry((was) => ({ ...was, customFlow: false, backUrl: '/dashboard_start.html' }));
  };
  const applyTools = async (names) => {
    const answer = await call('SetToolSelection', names);
    // A new selection builds a new flow, which starts without the conversation.
    await handBack();
    return answer;
  };
  const send = async (message, attachments) => {
    update((all) => [...all, userMessage(message, attachments)]);
    setText('');
    setBusy(true);
    await call('Input', message, attachments.map(forService));
    setBusy(false);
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
          <ProviderBar provider={selection.provider} model={selection.model} onChoose={chooseModel}
                       disabled={!ready} />
          <ToolPicker load={loadTools} apply={applyTools} />
          <PromptPicker listPrompts={listPrompts} getParameters={getParameters} getText={getText}
                        onInsert={(t) => setText((was) => withPromptText(was, t))} />
          {entry.customFlow ? (
            <span className="or-wb-flow-note" data-role="custom-flow">Flow from the Studio</span>
          ) : null}
          <span className="or-conv-spacer" />
          <button type="button" className="or-button or-button-secondary" data-role="clear-conversation"
                  disabled={busy || messages.length === 0} onClick={clearConversation}>
            New conversation
          </button>
        </div>
        <section className="or-focus-canvas-main or-card or-wb-conversation" aria-label="Conversation">
          <MessageList messages={messages} busy={busy}
                       empty="Choose a provider and a model, then write a message."
                       onSaveImage={(image) => call('SaveImage', image.base64, image.mimeType)} />
          <Composer text={text} onText={setText} onSend={send} busy={busy} disabled={!ready}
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
