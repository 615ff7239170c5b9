import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { filterOptions, keptValue, normalizeOptions } from '../src/kit/combobox.js';
import { filterGenes, geneId, renameRequest, sortGenes } from '../src/kit/genes.js';
import {
  cleanNumberText,
  currentValue,
  defaultValue,
  differs,
  saveCall,
  shownSettings,
} from '../src/pages/genesettings/values.js';

describe('combobox options', () => {
  test('texts and records, trimmed, the empty ones dropped', () => {
    const options = normalizeOptions([' a ', '', null, { value: ' b ', label: 'Bee' }, { value: ' ' }, 7]);
    assert.deepEqual(options, [
      { value: 'a', label: 'a' },
      { value: 'b', label: 'Bee' },
      { value: '7', label: '7' },
    ]);
    assert.deepEqual(filterOptions(options, 'BE'), [{ value: 'b', label: 'Bee' }]);
    assert.equal(keptValue(options, ' b '), 'b');
    assert.equal(keptValue(options, 'gone'), '', 'a value no longer offered is cleared');
  });
});

describe('gene list and profiles', () => {
  test('sorted without regard to case, filtered by the trimmed text', () => {
    const genes = sortGenes([{ name: 'beta' }, { name: 'Alpha' }, { name: 'alpine' }]);
    assert.deepEqual(genes.map((g) => g.name), ['Alpha', 'alpine', 'beta']);
    assert.deepEqual(filterGenes(genes, '  ALP ').map((g) => g.name), ['Alpha', 'alpine']);
    assert.equal(filterGenes(genes, ' ').length, 3);
  });

  test('the id of a name is the Base64 of its UTF-8 bytes', () => {
    assert.equal(geneId('Wetter\u00fc'), 'V2V0dGVyw7w=');
    assert.equal(geneId('tmpl'), 'dG1wbA==');
  });

  test('what a rename answer asks for', () => {
    const cases = [
      [null, { kind: 'none' }],
      ['', { kind: 'none' }],
      ['Work', { kind: 'none' }],
      ['a::b', { kind: 'notice', message: "Profile names cannot contain '::'." }],
      [' Home ', { kind: 'rename', name: ' Home ' }],
    ];
    for (const [answer, want] of cases) assert.deepEqual(renameRequest('Work', answer), want, String(answer));
  });
});

describe('setting editors', () => {
  const range = { name: 'r', type: 'range', range_lower: 1, range_upper: 10, default_value: '50' };
  test('current value: the saved one, else the declared default', () => {
    const cases = [
      [{ type: 'boolean', default_value: 'true' }, true],
      [{ type: 'boolean', set_from_config: true }, false],
      [{ type: 'number', default_value: 'x' }, 0],
      [{ type: 'number', default_value: '2.5' }, 2.5],
      [{ type: 'range', set_from_config: true, number_value: 4 }, 4],
      [{ type: 'list', set_from_config: true }, ''],
      [{ type: 'string', default_value: 'd' }, 'd'],
    ];
    for (const [s, want] of cases) assert.equal(currentValue(s), want, JSON.stringify(s));
  });

  test('defaults that Set Default saves', () => {
    assert.equal(defaultValue(range), 10, 'held inside the bounds');
    assert.equal(defaultValue({ ...range, default_value: '' }), 1, 'the lower bound when empty');
    assert.equal(defaultValue({ type: 'range', default_value: '150' }), 100, 'upper bound 100 when absent');
    assert.equal(defaultValue({ type: 'list', list_options: ['a', 'b'], default_value: 'b' }), 'b');
    assert.equal(defaultValue({ type: 'list', list_options: ['a', 'b'], default_value: 'c' }), 'a');
    assert.equal(defaultValue({ type: 'list', default_value: 'c' }), '');
  });

  test('unsaved changes compare by type', () => {
    assert.equal(differs('number', '2.0', 2), false);
    assert.equal(differs('number', 'x', Number.NaN), false, 'two values that are no numbers are equal');
    assert.equal(differs('range', 3, 4), true);
    assert.equal(differs('boolean', 1, true), false);
    assert.equal(differs('text', 'a', 'a '), true);
  });

  test('a number field keeps digits, the first dot and one leading minus', () => {
    const cases = [['1a2.5.0-', '-12.50'], ['-3-4', '-34'], ['..5', '.5'], ['abc', '']];
    for (const [typed, kept] of cases) assert.equal(cleanNumberText(typed), kept, typed);
  });

  test('the method that saves each type, in the default profile and a named one', () => {
    assert.deepEqual(saveCall('g', '', 'n', 'text', 'v'), { method: 'SaveGeneSettingString', args: ['g', 'n', 'v'] });
    assert.deepEqual(saveCall('g', 'P', 'n', 'range', 5), {
      method: 'SaveGeneSettingRangeForVariant',
      args: ['g', 'P', 'n', 5],
    });
    assert.deepEqual(saveCall('g', 'P', 'n', 'boolean', true).method, 'SaveGeneSettingBooleanForVariant');
    assert.deepEqual(saveCall('g', '', 'n', 'list', 'a').method, 'SaveGeneSettingList');
    assert.deepEqual(saveCall('g', '', 'n', 'number', Number.NaN), { error: 'Invalid number' });
    assert.deepEqual(saveCall('g', '', 'n', 'range', Infinity), { error: 'Invalid range value' });
    assert.deepEqual(saveCall('g', '', 'n', 'colour', 'red'), { error: 'Unknown setting type: colour' });
  });

  test('settings on show: sorted and searched in name, description and type', () => {
    const settings = [
      { name: 'beta', type: 'list' },
      { name: 'Alpha', type: 'string', description: 'The colour' },
    ];
    assert.deepEqual(shownSettings(settings, '').map((s) => s.name), ['Alpha', 'beta']);
    assert.deepEqual(shownSettings(settings, ' COLOUR ').map((s) => s.name), ['Alpha']);
    assert.deepEqual(shownSettings(settings, 'list').map((s) => s.name), ['beta']);
  });
});
