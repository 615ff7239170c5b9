// Which flow the Workbench's next message goes to, as the page must show it: the default
// flow of the pickers, or a flow the Studio handed over. The service describes its flow
// ({name, providerModelPairs, tools, studio, handOver}, the tools as every page counts a
// flow's offer); these rules decide what the page lets a person do with it.

// Whether Send may go out: a Studio flow takes messages as it is; the default flow only
// when the provider shown is the one the service built it for, with a model, and the
// build gave its model block a client.
export function canSend({ flow, selection, picked }) {
  if (!flow) return false;
  if (flow.studio) return true;
  const provider = selection?.provider || '';
  const model = selection?.model || '';
  if (!provider || !model || picked !== provider) return false;
  return Array.isArray(flow.providerModelPairs) && flow.providerModelPairs.length > 0;
}

// The conversation to show on entry. A new Studio hand-over starts a conversation of its
// own and puts the one before it aside (once: a second hand-over in a row keeps the first
// one aside); once no Studio flow is current, what was put aside comes back.
//   kept: the conversation the page kept (null for none), aside: the one put aside (null
//   for none), seen: the hand-over the kept conversation belongs to (null for none).
// Answers {messages, aside, seen}, with null where the store's entry goes.
export function conversationOnEntry({ flow, kept, aside, seen }) {
  if (flow?.studio) {
    if (seen === flow.handOver) return { messages: kept ?? [], aside, seen };
    return { messages: [], aside: aside ?? kept ?? [], seen: flow.handOver };
  }
  if (aside !== null && aside !== undefined) return { messages: aside, aside: null, seen: null };
  return { messages: kept ?? [], aside: null, seen: null };
}
