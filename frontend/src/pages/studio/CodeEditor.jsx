// A CodeMirror 6 editor for filters and Expression programs: the language's highlighting,
// the service's findings underlined at their line and column and listed below.
import { useEffect, useRef } from 'react';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, placeholder as placeholderText } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { toEditorDiagnostics } from './diagnostics.js';
import { exprLanguage } from './exprLanguage.js';

// Colours from the theme's tokens, so both themes draw the code.
const highlight = HighlightStyle.define([
  { tag: tags.keyword, color: 'var(--or-accent-strong)' },
  { tag: tags.string, color: 'var(--or-ok)' },
  { tag: tags.number, color: 'var(--or-accent)' },
  { tag: tags.special(tags.variableName), color: 'var(--or-accent)', fontWeight: '600' },
  { tag: tags.function(tags.variableName), color: 'var(--or-accent-strong)' },
  { tag: tags.operator, color: 'var(--or-text-muted)' },
]);

export function CodeEditor({ value, onChange, findings, placeholder, name, label }) {
  const host = useRef(null);
  const view = useRef(null);
  const changed = useRef(onChange);
  changed.current = onChange;

  useEffect(() => {
    const state = EditorState.create({
      doc: value || '',
      extensions: [
        history(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        exprLanguage,
        syntaxHighlighting(highlight),
        lintGutter(),
        EditorView.lineWrapping,
        placeholderText(placeholder || ''),
        EditorView.contentAttributes.of({ 'aria-label': label || name || 'code' }),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) changed.current(u.state.doc.toString());
        }),
      ],
    });
    view.current = new EditorView({ state, parent: host.current });
    return () => {
      view.current.destroy();
      view.current = null;
    };
    // The editor is made once; later values arrive through the effect below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A value set from outside (another node chosen, a reset) replaces the text.
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const current = v.state.doc.toString();
    if ((value || '') !== current)
      v.dispatch({ changes: { from: 0, to: current.length, insert: value || '' } });
  }, [value]);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    v.dispatch(setDiagnostics(v.state, toEditorDiagnostics(v.state.doc.toString(), findings)));
  }, [findings]);

  return (
    <div className="or-st-code" data-editor={name}>
      <div className="or-st-code-host" ref={host} />
      {findings && findings.length ? (
        <ul className="or-st-findings">
          {findings.map((f, i) => (
            <li key={i} className="or-st-finding" data-line={f.line} data-column={f.column}>
              Line {f.line}, column {f.column}: {f.message}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
