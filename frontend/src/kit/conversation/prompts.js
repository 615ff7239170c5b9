// The prompt picker's data: the registered prompts as options, a prompt's parameters as
// form fields, and the text a chosen prompt puts into the message.

// Options sorted by name, each marked with the gene that offers it.
export function promptOptions(prompts) {
  return (Array.isArray(prompts) ? prompts : [])
    .filter((p) => p && typeof p.name === 'string' && p.name)
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
    .map((p) => ({ value: p.name, label: p.gene_name ? `${p.name} (${p.gene_name})` : p.name }));
}

// One field per parameter: its name, hint, whether it must be given, its choices and the
// value it starts with.
export function promptFields(params) {
  return (Array.isArray(params) ? params : [])
    .filter((p) => p && p.name)
    .map((p) => {
      const choices = Array.isArray(p.string_enum) ? p.string_enum.map(String) : [];
      let value = p.has_default && p.string_default !== undefined ? String(p.string_default) : '';
      if (!value && choices.length && p.required) value = choices[0];
      return { name: p.name, description: p.description || '', required: !!p.required, choices, value };
    });
}

// The arguments to send: the fields given a value.
export function promptArgs(values) {
  const out = {};
  for (const [name, value] of Object.entries(values || {})) {
    if (String(value ?? '').trim() !== '') out[name] = String(value);
  }
  return out;
}

// The message with the prompt's text in it: the text alone when the message was empty,
// else after it with a blank line between.
export function withPromptText(message, text) {
  const current = String(message ?? '');
  const added = String(text ?? '');
  if (!current.trim()) return added;
  if (!added) return current;
  return `${current.replace(/\s+$/, '')}\n\n${added}`;
}
