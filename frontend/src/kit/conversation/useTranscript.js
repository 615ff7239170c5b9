// The conversation a page keeps: the messages, each answer of the flow appended as its
// event arrives, and the whole kept in the view-state store under `storeKey`, so a reload
// finds it. The messages are mirrored in a ref, so that what a finished call hands the
// service is the conversation with every answer that arrived during it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { shellEvents } from '../services.js';
import { uiStateStore } from '../uiStateStore.js';
import { flowMessage } from './transcript.js';

export function useTranscript(responseEvent, storeKey) {
  const [messages, setMessages] = useState([]);
  const ref = useRef([]);
  const update = useCallback(
    (change) => {
      ref.current = change(ref.current);
      setMessages(ref.current);
      uiStateStore.setLocalJSON(storeKey, ref.current);
      return ref.current;
    },
    [storeKey],
  );
  useEffect(() => {
    const events = shellEvents();
    const onResponse = (text) => update((all) => [...all, flowMessage(text)]);
    if (events) events.on(responseEvent, onResponse);
    return () => {
      if (events && typeof events.off === 'function') events.off(responseEvent, onResponse);
    };
  }, [responseEvent, update]);
  return { messages, update, current: () => ref.current };
}
