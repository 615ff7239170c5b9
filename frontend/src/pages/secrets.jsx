// The Secrets page: the genes that declare secrets, and the secrets of one gene in one
// profile as masked fields that are saved and cleared one at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { BackHeader } from '../kit/BackHeader.jsx';
import { GeneList } from '../kit/GeneList.jsx';
import { askProfileName } from '../kit/askProfileName.js';
import { filterGenes, geneId, renameRequest, sortGenes } from '../kit/genes.js';
import { IntroPanel } from '../kit/IntroPanel.jsx';
import {
  setupModalEvents,
  showConfirmDialog,
  showErrorDialog,
  showNoticeDialog,
} from '../kit/modalEvents.js';
import { ProfileBar } from '../kit/ProfileBar.jsx';
import { boundService } from '../kit/services.js';
import { ThemeIconsProvider } from '../kit/ThemeIcon.jsx';
import { SecretEditor } from './secrets/SecretEditor.jsx';

const service = () => boundService('SecretsService');
const message = (e) => (e && e.message) || String(e);
const RELOAD_MS = 2000;

const INTRO = {
  icon: { group: 'dashboard', name: 'secrets' },
  title: 'What Are Secrets?',
  text:
    'Secrets are the API keys, user names, passwords and tokens that genes need to reach ' +
    'other services on your behalf.',
  points: [
    { icon: { group: 'actions', name: 'lock' }, lead: 'Stored Locally:',
      text: "values are kept in your operating system's secret store, not in files." },
    { icon: { group: 'wizard', name: 'features' }, lead: 'Per-Gene Secrets:',
      text: 'each gene declares the secrets it needs.' },
    { icon: { group: 'wizard', name: 'target' }, lead: 'Never Shown To The Model:',
      text: 'the application hands them to a gene when it runs, without showing them to the AI model.' },
  ],
};

const countText = (total) => (total === 1 ? '1 secret' : `${total} secrets`);

function SecretsPage() {
  const [genes, setGenes] = useState(null);
  const [status, setStatus] = useState('Loading...');
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState(null); // {name, profile, profiles, secrets}
  const [busy, setBusy] = useState(false);
  const loads = useRef(0);

  // Reloads after a save keep the list on show until the new one is there: a list that
  // flashed "Loading..." would swallow the click that meets it.
  const loadGenes = useCallback(async () => {
    setStatus((was) => (was === null ? null : 'Loading...'));
    const s = service();
    if (!s) {
      setStatus('SecretsService is not available yet. Waiting for runtime...');
      return;
    }
    try {
      const overview = await s.GetVaultOverview();
      setGenes(sortGenes(overview && overview.genes));
      setStatus(null);
    } catch (e) {
      setStatus(`Failed to load secrets: ${message(e)}`);
    }
  }, []);

  const openGene = useCallback(async (name, profile = '') => {
    const s = service();
    if (!s) {
      await showErrorDialog('SecretsService.GetGeneDetails is not available.');
      return;
    }
    const load = ++loads.current;
    try {
      const details = profile
        ? await s.GetGeneDetailsForVariant(name, profile)
        : await s.GetGeneDetails(name);
      if (load !== loads.current) return;
      const profiles = details.variants && details.variants.length > 0 ? details.variants : [''];
      // Each opening starts the editors anew from what was read.
      setOpen({ name, profile, profiles, secrets: details.secrets ?? {}, load });
    } catch (e) {
      await showErrorDialog(`Failed to load gene secrets: ${message(e)}`);
    }
  }, []);

  useEffect(() => {
    loadGenes();
    const again = setTimeout(loadGenes, RELOAD_MS);
    return () => clearTimeout(again);
  }, [loadGenes]);

  // False when nothing could be sent (already said in a dialog).
  const save = async (secret, value) => {
    const s = service();
    if (!s) {
      await showErrorDialog('SecretsService.SaveGeneSecrets is not available.');
      return false;
    }
    const id = geneId(open.name);
    if (open.profile) await s.SaveGeneSecretsForVariant(id, open.profile, { [secret]: value });
    else await s.SaveGeneSecrets(id, { [secret]: value });
    loadGenes();
    return true;
  };

  const profileAction = async (failure, act) => {
    setBusy(true);
    try {
      await act();
    } catch (e) {
      await showNoticeDialog(`${failure}${message(e)}`);
    }
    setBusy(false);
  };

  const duplicate = () =>
    profileAction('Failed to duplicate profile: ', async () => {
      const created = await service().CreateSecretVariant(open.name, open.profile);
      await loadGenes();
      await openGene(open.name, created);
    });

  const rename = async () => {
    if (!open.profile) return;
    const request = renameRequest(open.profile, await askProfileName(open.profile));
    if (request.kind === 'notice') await showNoticeDialog(request.message);
    if (request.kind !== 'rename') return;
    await profileAction('Failed to rename profile: ', async () => {
      await service().RenameSecretVariant(open.name, open.profile, request.name);
      await loadGenes();
      await openGene(open.name, request.name);
    });
  };

  const remove = async () => {
    if (!open.profile) return;
    const yes = await showConfirmDialog(`Delete profile "${open.profile}" for ${open.name}?`, {
      title: 'Delete Profile',
      confirmLabel: 'Delete',
      cancelLabel: 'Cancel',
      dangerConfirm: true,
    });
    if (!yes) return;
    await profileAction('Failed to delete profile: ', async () => {
      await service().DeleteSecretVariant(open.name, open.profile);
      await loadGenes();
      await openGene(open.name, '');
    });
  };

  const entries = filterGenes(genes ?? [], search).map((g) => ({
    name: g.name,
    profiles: g.secret_variants ?? 1,
    count: countText(g.total ?? 0),
    disabled: false,
  }));
  const names = open ? Object.keys(open.secrets).sort() : [];
  // "Configured" counts the secrets that hold a value, not those the gene declares.
  const configured = names.filter((n) => open.secrets[n]).length;
  return (
    <ThemeIconsProvider>
      <BackHeader icon={{ group: 'dashboard', name: 'secrets' }} title="Secrets Manager"
                  subtitle="Manage API keys and secrets" />
      <div className="or-two-columns">
        <GeneList entries={entries} status={status} selected={open && open.name} search={search}
                  onSearch={setSearch} onOpen={(name) => openGene(name, '')} stacked />
        <main className="or-detail">
          {!open ? (
            <IntroPanel {...INTRO} />
          ) : (
            <section className="or-gene-panel or-card" data-gene={open.name} data-load={open.load}>
              <h2 className="or-gene-title">{open.name}</h2>
              <p className="or-gene-count or-muted">
                {names.length === 0
                  ? 'This gene has no secrets configured'
                  : `${configured} ${configured === 1 ? 'secret' : 'secrets'} configured for this gene`}
              </p>
              <ProfileBar profiles={open.profiles} current={open.profile} busy={busy}
                          onOpen={(p) => openGene(open.name, p)} onDuplicate={duplicate}
                          onRename={rename} onDelete={remove} />
              {names.length === 0 ? (
                <div className="or-no-secrets">
                  <h3>No Secrets Required</h3>
                  <p className="or-muted">This gene doesn't require any API keys or credentials.</p>
                </div>
              ) : (
                names.map((n) => (
                  <SecretEditor key={`${open.load}\u0000${n}`} name={n}
                                stored={open.secrets[n] ?? ''}
                                save={async (v) => {
                                  const sent = await save(n, v);
                                  if (sent) setOpen((o) => o && { ...o, secrets: { ...o.secrets, [n]: v } });
                                  return sent;
                                }}
                                failed={(prefix, e) => showErrorDialog(`${prefix}${message(e)}`)} />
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
createRoot(document.getElementById('root')).render(<SecretsPage />);
