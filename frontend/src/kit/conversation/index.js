// The conversation view that the pages chatting with a flow share (the Workbench, an
// interactive run): messages, the message being written, prompts and the activity feed.
// Every component takes the service calls as props.
export { MessageList } from './MessageList.jsx';
export { Composer } from './Composer.jsx';
export { ActivityPanel, useActivityFeed } from './ActivityPanel.jsx';
export { PromptPicker } from './PromptPicker.jsx';
export { useTranscript } from './useTranscript.js';
export { MAX_ATTACHMENT_BYTES, forService, readAttachments, tooLargeMessage } from './attachments.js';
export {
  cutOffMessage,
  flowMessage,
  historyEntries,
  imageOfDataUrl,
  keptMessages,
  markNotAnswered,
  messagesFromHistory,
  userMessage,
} from './transcript.js';
export { withPromptText } from './prompts.js';
