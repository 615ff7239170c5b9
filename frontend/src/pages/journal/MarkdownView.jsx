// A journal's text as rendered Markdown with a copy button on each block; links open only
// through the confirmation overlay.
import { useEffect, useMemo, useRef } from 'react';
import { openExternalLink } from '../../kit/externalLinks.js';
import { addCopyButtons, bindLinkHandling, renderMarkdown } from '../../kit/markdown.js';

export function MarkdownView({ text }) {
  const ref = useRef(null);
  // Raw HTML is off in the renderer, so the markup holds only what Markdown makes.
  const html = useMemo(() => renderMarkdown(text), [text]);
  useEffect(() => {
    if (ref.current) addCopyButtons(ref.current);
  }, [html]);
  useEffect(() => {
    const node = ref.current;
    return node ? bindLinkHandling(node, (url) => openExternalLink(url), node.ownerDocument) : undefined;
  }, []);
  return <div className="or-markdown" ref={ref} dangerouslySetInnerHTML={{ __html: html }} />;
}
