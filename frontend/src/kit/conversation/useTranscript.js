// The conversation a page keeps: the messages, each answer of the flow appended as its
// event arrives (and, on `cutOffEvent`, the words of one a cancel cut short, marked so),
// and the whole kept in the view-state store under `storeKey`, so a reload finds it. The
// messages are mirrored in a ref, so that what a finished call hands the service is the
// conversation with every answer that arrived during it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { shellEvents } from '../services.js';
import { uiStateStore } from '../uiStateStore.js';
import { cutOffMessage, flowMessage } from './transcript.js';

export function useTranscript(responseEvent, storeKey, cutOffEvent) {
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
    if (!events) return undefined;
    const heard = [[responseEvent, (text) => update((all) => [...all, flowMessage(text)])]];
    if (cutOffEvent)
      heard.push([cutOffEvent, (text) => update((all) => [...all, cutOffMessage(text)])]);
    for (const [name, on] of heard) events.on(name, on);
    return () => {
      if (typeof events.off === 'function') for (const [name, on] of heard) events.off(name, on);
    };
  }, [responseEvent, cutOffEvent, update]);
  return { messages, update, current: () => ref.current };
}
