import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  fetchProviderModels,
  listReadyProviders,
  resetProviderService,
} from '../src/kit/providerService.js';
import {
  answersWithin,
  collectHeaders,
  duplicateRows,
  addressesOf,
  addressPlaceholders,
  filterProviders,
  providerRecord,
  providerStatus,
  sortProviders,
} from '../src/pages/providers/model.js';

const record = (over) => ({ ...providerRecord({ name: 'x' }), ...over });

describe('providers page model', () => {
  test('status of each kind of provider', () => {
    const cases = [
      [{ name: ' Ollama-Default ', ollamaReachable: false }, 'Ollama not found', 'Ollama not found'],
      [{ name: 'ollama-default', ollamaReachable: null }, 'Ollama is available and ready', 'Ready'],
      [{ name: 'ollama-default', ollamaReachable: true, hasAPIKey: false }, 'Ollama is available and ready', 'Ready'],
      [{ name: 'openai', hasAPIKey: true }, 'API key configured, not checked yet', 'Not checked'],
      [{ name: 'openai', hasAPIKey: true, lastContact: { state: 'ok' } }, 'API key configured and ready', 'Ready'],
      [{ name: 'openai', hasAPIKey: true, lastContact: { state: 'refused', error: 'unexpected status code: 401: no' } },
        'API key refused by the provider', 'Key refused'],
      [{ name: 'openai', hasAPIKey: true, lastContact: { state: 'failed', error: 'connect: refused' } },
        'The provider could not be reached', 'Not reachable'],
      [{ name: 'openai', hasAPIKey: false }, 'API key required', 'API key missing'],
    ];
    for (const [p, phrase, row] of cases) {
      const s = providerStatus(record(p));
      assert.equal(s.phrase, phrase, p.name);
      assert.equal(s.row, row, p.name);
    }
  });

  test('an empty path takes the default its placeholder shows; the base URL has none', () => {
    for (const type of ['openai', 'anthropic', 'mistral', 'gemini']) {
      const shown = addressPlaceholders(type);
      const { addresses, missing } = addressesOf({ baseURL: ' ', chatEndpoint: '', modelsURL: ' ' }, type);
      assert.equal(addresses.chatEndpoint, shown.chatEndpoint, type);
      assert.equal(addresses.modelsURL, shown.modelsURL, type);
      assert.ok(shown.chatEndpoint && shown.modelsURL, type);
      assert.deepEqual(missing, ['baseURL'], type);
    }
    assert.deepEqual(addressesOf({ baseURL: 'http://127.0.0.1:9', chatEndpoint: '/c', modelsURL: '' }, 'custom').missing,
      ['modelsURL']);
    assert.deepEqual(
      addressesOf({ baseURL: ' http://127.0.0.1:9 ', chatEndpoint: '/c', modelsURL: '/m' }, 'openai').addresses,
      { baseURL: 'http://127.0.0.1:9', chatEndpoint: '/c', modelsURL: '/m' });
  });

  test('records, order and search', () => {
    assert.equal(providerRecord({ name: 'a' }).apiType, 'custom');
    const list = sortProviders(
      ['beta', 'Alpha', 'gamma'].map((name, i) =>
        record({ name, apiType: ['openai', 'gemini', 'anthropic'][i] }),
      ),
    );
    assert.deepEqual(list.map((p) => p.name), ['Alpha', 'beta', 'gamma']);
    assert.deepEqual(filterProviders(list, ' GEM ').map((p) => p.name), ['Alpha']);
    assert.deepEqual(filterProviders(list, 'ta').map((p) => p.name), ['beta']);
    assert.deepEqual(filterProviders(list, 'zzz'), []);
    assert.equal(filterProviders(list, '  ').length, 3);
  });

  test('header rows: later duplicates in any case win and are marked', () => {
    const rows = [
      { name: 'X-A', value: ' 1 ' },
      { name: ' x-a ', value: '2' },
      { name: '', value: 'dropped' },
      { name: 'Accept', value: 'application/json' },
    ];
    assert.deepEqual([...duplicateRows(rows)], [1]);
    assert.deepEqual(collectHeaders(rows), { 'x-a': '2', Accept: 'application/json' });
    assert.deepEqual(collectHeaders([]), {});
  });

  test('a probe answers within its time or counts as failed', async () => {
    assert.equal(await answersWithin(Promise.resolve(['m']), 1000), true);
    assert.equal(await answersWithin(Promise.reject(new Error('no')), 1000), false);
    const never = new Promise(() => {});
    assert.equal(await answersWithin(never, 1000, (fn) => (fn(), 0)), false);
  });
});

describe('providerService page script', () => {
  const runtime = (service) => ({ orlune: { services: { ProviderService: service } } });

  test('ready providers are those with a name and a key', async () => {
    resetProviderService();
    const win = runtime({
      ListProviders: async () => [
        { name: 'a', has_api_key: true },
        { name: 'b', has_api_key: false },
        { name: '', has_api_key: true },
      ],
    });
    assert.deepEqual(await listReadyProviders(win), [{ name: 'a', hasAPIKey: true }]);
  });

  test('models trimmed; a blank name asks nothing; failures give empty lists', async () => {
    resetProviderService();
    const asked = [];
    const win = runtime({
      ListProviderModels: async (name) => {
        asked.push(name);
        if (name === 'bad') throw new Error('no');
        return [' m1 ', '', 'm2'];
      },
      ListProviders: async () => {
        throw new Error('down');
      },
    });
    assert.deepEqual(await fetchProviderModels(' p ', win), ['m1', 'm2']);
    assert.deepEqual(await fetchProviderModels('  ', win), []);
    assert.deepEqual(await fetchProviderModels('bad', win), []);
    assert.deepEqual(asked, ['p', 'bad']);
    assert.deepEqual(await listReadyProviders(win), []);
    resetProviderService();
    assert.deepEqual(await listReadyProviders({}), []);
  });
});
