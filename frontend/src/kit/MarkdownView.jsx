// A text written by an agent or a model as rendered Markdown with a copy button on each
// block; links open only through the confirmation overlay. `decorate` adds what a page
// needs to the rendered blocks (the conversation's Save buttons on images).
import { useEffect, useMemo, useRef } from 'react';
import { openExternalLink } from './externalLinks.js';
import { addCopyButtons } from './copyButtons.js';
import { bindLinkHandling, renderMarkdown } from './markdown.js';

export function MarkdownView({ text, decorate, className = '' }) {
  const ref = useRef(null);
  // Raw HTML is off in the renderer, so the markup holds only what Markdown makes.
  const html = useMemo(() => renderMarkdown(text), [text]);
  // Read at render time: the markup is decorated once per text, whatever the caller passes.
  const decorateRef = useRef(decorate);
  decorateRef.current = decorate;
  useEffect(() => {
    if (!ref.current) return;
    addCopyButtons(ref.current);
    if (decorateRef.current) decorateRef.current(ref.current);
  }, [html]);
  useEffect(() => {
    const node = ref.current;
    return node ? bindLinkHandling(node, (url) => openExternalLink(url), node.ownerDocument) : undefined;
  }, []);
  return (
    <div className={`or-markdown ${className}`.trim()} ref={ref}
         dangerouslySetInnerHTML={{ __html: html }} />
  );
}
