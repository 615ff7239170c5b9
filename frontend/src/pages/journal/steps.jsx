// The Journal page's five-step help.
export const JOURNAL_STEPS = [
  {
    icon: 'welcome',
    title: 'Welcome to Orlune Journal',
    subtitle: 'Where your agents keep their notes',
    body: <p>The journal is a set of Markdown files that agents and you write to while work goes on.</p>,
  },
  {
    icon: 'book',
    title: 'The Journal Made for AI',
    subtitle: 'Agents document their work',
    body: (
      <p>
        During a flow run, agents write what they did, found and decided into the journal through the
        journal tool, so you can follow their work afterwards or while it happens.
      </p>
    ),
  },
  {
    icon: 'orchestrate',
    title: 'How Agents Use the Journal',
    subtitle: 'The journal tool',
    body: (
      <ul>
        <li>LLM blocks in your flows call the journal tool to add timestamped entries.</li>
        <li>In the Workbench you can ask an agent to write to the journal directly.</li>
        <li>Entries are Markdown: headings, lists, code and links.</li>
      </ul>
    ),
  },
  {
    icon: 'package',
    title: 'Where Are Journals Stored?',
    subtitle: 'On this machine only',
    body: (
      <p>
        Each journal is a Markdown file in the Journal folder of the Orlune work folder in your
        documents folder. Nothing leaves your machine.
      </p>
    ),
  },
  {
    icon: 'success',
    title: "You're All Set!",
    subtitle: 'What you can do next',
    body: (
      <ol>
        <li>Select a journal to read it, newest entries first.</li>
        <li>Add an entry of your own with the composer.</li>
        <li>Open a monitor window to watch a journal while an agent writes.</li>
      </ol>
    ),
  },
];
