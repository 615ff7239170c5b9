// The lint's findings on every edge's filter, by edge id; each distinct filter text is
// asked once.
import { useEffect, useMemo, useRef, useState } from 'react';
import { edgeFilter } from './canvas.js';
import { quiet } from './service.js';

export function useEdgeFindings(edges) {
  const cache = useRef(new Map());
  const [byEdge, setByEdge] = useState({});
  // Asked again only when the edges change, not at every render of the page.
  const key = useMemo(() => edges.map((e) => `${e.id}\u0000${edgeFilter(e)}`).join('\u0001'), [edges]);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(async () => {
      const next = {};
      for (const e of edges) {
        const filter = edgeFilter(e);
        if (!filter) continue;
        if (!cache.current.has(filter)) {
          const got = await quiet('LintConnectionFilter', filter);
          cache.current.set(filter, Array.isArray(got.value) ? got.value : []);
        }
        const found = cache.current.get(filter);
        if (found.length) next[e.id] = found;
      }
      if (live) setByEdge(next);
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return byEdge;
}
