// The gene settings page: the loaded genes and their settings, an editor per setting, and
// the gene's profiles (named variants of its settings).
import { useCallback, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { BackHeader } from '../kit/BackHeader.jsx';
import { GeneList } from '../kit/GeneList.jsx';
import { askProfileName } from '../kit/askProfileName.js';
import { filterGenes, renameRequest, sortGenes } from '../kit/genes.js';
import { IntroPanel } from '../kit/IntroPanel.jsx';
import { setupModalEvents, showConfirmDialog, showNoticeDialog } from '../kit/modalEvents.js';
import { ProfileBar } from '../kit/ProfileBar.jsx';
import { boundService } from '../kit/services.js';
import { ThemeIcon, ThemeIconsProvider } from '../kit/ThemeIcon.jsx';
import { SettingEditor } from './genesettings/SettingEditor.jsx';
import { countLine, defaultValue, saveCall, shownSettings } from './genesettings/values.js';

const service = () => boundService('SettingsService');
const message = (e) => (e && e.message) || String(e);

async function saveValue(gene, profile, setting, value) {
  const call = saveCall(gene, profile, setting.name, setting.type, value);
  if (call.error) throw new Error(call.error);
  await service()[call.method](...call.args);
}

const INTRO = {
  icon: { group: 'dashboard', name: 'settings' },
  title: 'What Are Gene Settings?',
  text:
    'Gene settings are non-sensitive configuration values that change how a gene behaves. ' +
    'Unlike secrets, they hold no credentials and can be read and changed freely.',
  points: [
    { icon: { group: 'actions', name: 'save' }, lead: 'Stored Locally:',
      text: 'saved in the local configuration and kept from one run to the next.' },
    { icon: { group: 'wizard', name: 'features' }, lead: 'Per-Gene Configuration:',
      text: 'each gene declares its own settings.' },
    { icon: { group: 'wizard', name: 'target' }, lead: 'Instant Effect:',
      text: 'changes apply at once, and genes use them while flows run.' },
  ],
};

function GeneSettingsPage() {
  const [genes, setGenes] = useState(null);
  const [status, setStatus] = useState('Loading...');
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState(null); // {name, profile, profiles, settings}
  const [settingsSearch, setSettingsSearch] = useState('');
  const [busy, setBusy] = useState(false);
  const [resetting, setResetting] = useState(false);
  const genesRef = useRef([]);
  const loads = useRef(0);

  const loadOverview = useCallback(async () => {
    setStatus('Loading...');
    const s = service();
    if (!s) {
      setStatus('SettingsService is not available yet. Waiting for runtime...');
      return null;
    }
    try {
      const overview = await s.GetGeneSettingsOverview();
      const sorted = sortGenes(overview && overview.genes);
      genesRef.current = sorted;
      setGenes(sorted);
      setStatus(null);
      return sorted;
    } catch (e) {
      setStatus(`Failed to load settings: ${message(e)}`);
      return null;
    }
  }, []);

  const openGene = useCallback(async (name, profile = '', list = genesRef.current) => {
    const gene = list.find((g) => g.name === name);
    if (!gene) return;
    let settings = gene.settings ?? [];
    if (profile) {
      try {
        const variant = await service().GetGeneSettingsForVariant(name, profile);
        settings = (variant && variant.settings) ?? settings;
      } catch (e) {
        console.warn('[genesettings] profile not loaded:', message(e));
      }
    }
    const profiles = gene.variants && gene.variants.length > 0 ? gene.variants : [''];
    // A new load number gives every editor a new start from what was read.
    setOpen({ name, profile, profiles, settings, load: ++loads.current });
  }, []);

  useEffect(() => {
    loadOverview();
  }, [loadOverview]);

  const reopen = async (name, profile) => {
    const list = await loadOverview();
    if (list) await openGene(name, profile, list);
  };

  const duplicate = async () => {
    if (!open) return;
    setBusy(true);
    try {
      const created = await service().CreateSettingVariant(open.name, open.profile);
      await reopen(open.name, created);
    } catch (e) {
      await showNoticeDialog(`Failed to duplicate profile: ${message(e)}`);
    }
    setBusy(false);
  };

  const rename = async () => {
    if (!open || !open.profile) return;
    const request = renameRequest(open.profile, await askProfileName(open.profile));
    if (request.kind === 'notice') await showNoticeDialog(request.message);
    if (request.kind !== 'rename') return;
    setBusy(true);
    try {
      await service().RenameSettingVariant(open.name, open.profile, request.name);
      await reopen(open.name, request.name);
    } catch (e) {
      await showNoticeDialog(`Failed to rename profile: ${message(e)}`);
    }
    setBusy(false);
  };

  const remove = async () => {
    if (!open || !open.profile) return;
    const yes = await showConfirmDialog(`Delete profile "${open.profile}" for ${open.name}?`, {
      title: 'Delete Profile',
      confirmLabel: 'Delete',
      cancelLabel: 'Cancel',
      dangerConfirm: true,
    });
    if (!yes) return;
    setBusy(true);
    try {
      await service().DeleteSettingVariant(open.name, open.profile);
      await reopen(open.name, '');
    } catch (e) {
      await showNoticeDialog(`Failed to delete profile: ${message(e)}`);
    }
    setBusy(false);
  };

  const resetAll = async () => {
    if (!open) {
      await showNoticeDialog('Select a gene first.');
      return;
    }
    const gene = genesRef.current.find((g) => g.name === open.name);
    const settings = (gene && gene.settings) ?? [];
    if (settings.length === 0) {
      await showNoticeDialog('This gene has no settings to reset.');
      return;
    }
    const where = open.profile ? ` (profile: ${open.profile})` : '';
    const yes = await showConfirmDialog(`Reset all settings for ${open.name}${where} to defaults?`, {
      title: 'Reset Gene Settings',
      confirmLabel: 'Reset All',
      cancelLabel: 'Cancel',
      dangerConfirm: true,
    });
    if (!yes) return;
    setResetting(true);
    try {
      // One after the other: the first failure stops the run, earlier saves stay.
      for (const s of settings) {
        const v = defaultValue(s);
        await saveValue(open.name, open.profile, s, v);
        keepSaved(s.name, v);
      }
      await reopen(open.name, open.profile);
    } catch (e) {
      // The editors of what was saved before the failure show it.
      setOpen((o) => (o ? { ...o, load: ++loads.current } : o));
      await showNoticeDialog(`Failed to reset gene settings: ${message(e)}`);
    }
    setResetting(false);
  };

  // A saved value becomes the page's copy of the setting, in the open profile and, for the
  // default profile, in the overview the gene opens from.
  const keepSaved = (name, value) => {
    const saved = (s) => {
      if (s.name !== name) return s;
      const field = s.type === 'boolean' ? 'boolean_value'
        : s.type === 'number' || s.type === 'range' ? 'number_value' : 'string_value';
      return { ...s, [field]: value, set_from_config: true };
    };
    setOpen((o) => (o ? { ...o, settings: o.settings.map(saved) } : o));
    if (open && !open.profile) {
      genesRef.current = genesRef.current.map((g) =>
        g.name === open.name ? { ...g, settings: (g.settings ?? []).map(saved) } : g);
      setGenes(genesRef.current);
    }
  };

  const entries = filterGenes(genes ?? [], search).map((g) => ({
    name: g.name,
    profiles: g.variants ? g.variants.length : 1,
    count: String((g.settings ?? []).length),
    disabled: (g.settings ?? []).length === 0,
  }));
  const shown = open ? shownSettings(open.settings, settingsSearch) : [];
  return (
    <ThemeIconsProvider>
      <BackHeader icon={{ group: 'dashboard', name: 'settings' }} title="Gene Settings"
                  subtitle="Configure gene preferences" />
      <div className="or-two-columns">
        <GeneList entries={entries} status={genes === null || status ? status : null}
                  selected={open && open.name} search={search} onSearch={setSearch}
                  onOpen={(name) => openGene(name, '')} />
        <main className="or-detail">
          {!open ? (
            <IntroPanel {...INTRO} />
          ) : (
            <section className="or-gene-panel or-card" data-gene={open.name} data-load={open.load}>
              <h2 className="or-gene-title">{open.name}</h2>
              <p className="or-gene-count or-muted">{countLine(open.settings.length)}</p>
              <ProfileBar profiles={open.profiles} current={open.profile} busy={busy}
                          onOpen={(p) => openGene(open.name, p)} onDuplicate={duplicate}
                          onRename={rename} onDelete={remove} />
              <div className="or-gene-tools">
                <label className="or-search">
                  <ThemeIcon group="expressionTemplates" name="search" size={16} />
                  <input type="search" className="or-settings-search" placeholder="Search settings..."
                         value={settingsSearch} onChange={(e) => setSettingsSearch(e.target.value)} />
                </label>
                <button type="button" className="or-button or-button-secondary" data-action="reset-all"
                        disabled={resetting} onClick={resetAll}>
                  Reset Gene To Defaults
                </button>
              </div>
              {shown.length === 0 ? (
                <p className="or-muted">No settings matched your search.</p>
              ) : (
                shown.map((s) => (
                  <SettingEditor key={`${open.load}\u0000${s.name}`} setting={s}
                                 save={(setting, v) => saveValue(open.name, open.profile, setting, v)}
                                 onSaved={(v) => keepSaved(s.name, v)} />
                ))
              )}
            </section>
          )}
        </main>
      </div>
    </ThemeIconsProvider>
  );
}

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => setupModalEvents());
else setupModalEvents();
createRoot(document.getElementById('root')).render(<GeneSettingsPage />);
