import { showInputDialog } from './modalEvents.js';

// Asks for a profile's new name in the page's own one-line input dialog, filled in with
// the current name; null when cancelled. Not the webview's prompt: that one stops the
// page's script (events, answers of pending calls) for as long as it is open.
export function askProfileName(current) {
  return showInputDialog('Enter new profile name:', {
    title: 'Rename Profile',
    confirmLabel: 'Rename',
    defaultValue: current,
    multiline: false,
  });
}
