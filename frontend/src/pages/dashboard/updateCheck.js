// The update check behind the version line: the Utility service's answer shown as a
// dialog. A confirmed update opens the build's download page; a build without one only
// tells the latest version.

// The Utility service's error for a build made without an update address: nothing went
// wrong, so the page says it in place of the link instead of in an error dialog.
export const NO_UPDATE_ADDRESS = 'update endpoint not configured';
export const NO_UPDATE_ADDRESS_TEXT = ' - updates are not checked in this build';

// Answers 'unconfigured' for a build without an update address; the other outcomes are
// shown as dialogs and answer ''.
export async function runUpdateCheck(util, dialogs) {
  if (!util || typeof util.CheckForUpdates !== 'function') {
    await dialogs.showErrorDialog('Update check is not available.');
    return;
  }
  let result;
  try {
    result = await util.CheckForUpdates();
  } catch {
    await dialogs.showErrorDialog('Failed to check for updates. Please try again later.');
    return;
  }
  result = result || {};
  if (result.error === NO_UPDATE_ADDRESS) return 'unconfigured';
  if (result.error) {
    await dialogs.showErrorDialog(`Error checking for updates:\n${result.error}`);
    return;
  }
  if (!result.updateAvailable) {
    await dialogs.showInfoDialog(`You are running the latest version (${result.currentVersion}).`);
    return;
  }
  const versions =
    `Newer version available!\n\nCurrent: ${result.currentVersion}\n` +
    `Latest: ${result.latestVersion}`;
  if (!result.downloadPage) {
    await dialogs.showInfoDialog(versions, { title: 'Update Available' });
    return;
  }
  const go = await dialogs.showConfirmDialog(`${versions}\n\nGo to downloads to update?`, {
    title: 'Update Available',
    confirmLabel: 'Yes',
    cancelLabel: 'Cancel',
  });
  if (go && typeof util.OpenURLInBrowser === 'function') {
    try {
      await util.OpenURLInBrowser(result.downloadPage);
    } catch (e) {
      console.warn('[dashboard] opening the download page failed:', e && e.message);
    }
  }
}
