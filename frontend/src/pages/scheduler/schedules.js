// The logic of the scheduler pages that needs no page: a schedule as the editor's form and
// back, what a rule says in words, pausing, and the lists the monitor shows.

export const RULE_TYPES = [
  ['once', 'Once'],
  ['daily', 'Daily'],
  ['weekdays', 'Weekdays (Monday to Friday)'],
  ['weekly', 'Weekly'],
  ['monthly', 'Monthly'],
];

export const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

// The zone the desktop runs in, as the schedules name zones; UTC when unknown.
export function localZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// The zones the editor offers; the desktop's own leads.
export function zoneChoices(own = localZone()) {
  let all = [];
  try {
    all = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : [];
  } catch {
    all = [];
  }
  return [own, ...all.filter((z) => z !== own && z !== 'UTC'), ...(own === 'UTC' ? [] : ['UTC'])];
}

const text = (v) => (typeof v === 'string' ? v : '');
const wholeNumber = (v, fallback) => {
  const n = Number.parseInt(String(v).trim(), 10);
  return Number.isFinite(n) ? n : fallback;
};

// A new schedule's form: daily at 09:00 in the desktop's zone, one run at a time, no limit.
export function emptyForm(zone = localZone()) {
  return {
    id: '',
    type: 'daily',
    time: '09:00',
    dayOfWeek: '1',
    dayOfMonth: '1',
    startDate: '',
    endDate: '',
    timezone: zone,
    startPrompt: '',
    maxRuntimeSecs: '0',
    maxConcurrent: '1',
    enabled: true,
  };
}

export function formOfSchedule(s) {
  const rule = (s && s.rule) || {};
  return {
    id: text(s && s.id),
    type: text(rule.type) || 'daily',
    time: text(rule.time) || '09:00',
    dayOfWeek: String(rule.dayOfWeek ?? 0),
    dayOfMonth: String(rule.dayOfMonth || 1),
    startDate: text(rule.startDate),
    endDate: text(rule.endDate),
    timezone: text(rule.timezone),
    startPrompt: text(s && s.startPrompt),
    maxRuntimeSecs: String((s && s.maxRuntimeSecs) || 0),
    maxConcurrent: String((s && s.maxConcurrent) || 1),
    enabled: !s || s.enabled !== false,
  };
}

const RULE_MEMBERS = ['type', 'time', 'dayofweek', 'dayofmonth', 'startdate', 'enddate', 'timezone'];

// The members of a stored rule the editor has no field for (a later version's), which an
// edit must not drop.
function otherRuleMembers(rule) {
  if (!rule || typeof rule !== 'object') return {};
  return Object.fromEntries(Object.entries(rule).filter(([k]) => !RULE_MEMBERS.includes(k.toLowerCase())));
}

// The record SetFlowSchedule takes. A schedule being edited keeps what the form does not
// show (its creation and last run, members it does not know); the day fields go only with
// the rules that read them.
export function scheduleOfForm(form, flowPath, previous) {
  const same = previous && previous.id === form.id;
  const rule = { ...(same ? otherRuleMembers(previous.rule) : {}), type: form.type, time: form.time.trim() || '09:00' };
  if (form.type === 'weekly') rule.dayOfWeek = wholeNumber(form.dayOfWeek, 0);
  if (form.type === 'monthly') rule.dayOfMonth = wholeNumber(form.dayOfMonth, 1);
  if (form.startDate) rule.startDate = form.startDate;
  if (form.endDate) rule.endDate = form.endDate;
  if (form.timezone.trim()) rule.timezone = form.timezone.trim();
  const out = {
    ...(same ? previous : {}),
    id: form.id,
    flowPath,
    rule,
    startPrompt: form.startPrompt,
    maxRuntimeSecs: Math.max(0, wholeNumber(form.maxRuntimeSecs, 0)),
    maxConcurrent: Math.max(1, wholeNumber(form.maxConcurrent, 1)),
    enabled: !!form.enabled,
  };
  delete out.nextRunAt;
  return out;
}

// The whole listed schedule with "enabled" inverted, as pause and resume send it back.
export function toggled(schedule) {
  return { ...schedule, enabled: !schedule.enabled };
}

// "Weekly on Monday at 09:00 (Europe/Berlin), from 2025-03-01 until 2025-12-31"
export function describeRule(rule) {
  const r = rule || {};
  const type = text(r.type).trim().toLowerCase();
  const at = `at ${text(r.time) || '09:00'}`;
  let what;
  if (type === 'once') what = `Once on ${r.startDate || 'the day it was set'} ${at}`;
  else if (type === 'daily') what = `Daily ${at}`;
  else if (type === 'weekdays') what = `Weekdays ${at}`;
  else if (type === 'weekly') {
    const day = ((r.dayOfWeek || 0) % 7 + 7) % 7;
    what = `Weekly on ${WEEKDAYS[day]} ${at}`;
  } else if (type === 'monthly') {
    const day = Math.min(31, Math.max(1, r.dayOfMonth || 1));
    what = `Monthly on day ${day} ${at}`;
  } else what = `Unknown rule "${text(r.type)}"`;
  what += ` (${r.timezone || 'UTC'})`;
  if (type !== 'once' && r.startDate) what += `, from ${r.startDate}`;
  if (r.endDate) what += ` until ${r.endDate}`;
  return what;
}

// The flow a path names, as a person reads it.
export function flowName(path) {
  const p = text(path);
  if (p.startsWith('gene:')) return p.slice(5).trim();
  return p.split('/').pop().replace(/\.orlune\.gene\.flow$/i, '');
}

// A stored RFC 3339 time as the desktop shows it; empty for none.
export function shownTime(value) {
  if (!value) return '';
  const t = new Date(value);
  if (Number.isNaN(t.getTime())) return String(value);
  return t.toLocaleString();
}

// The schedules in a steady order: by flow, then by next run.
export function sortedSchedules(list) {
  return [...(Array.isArray(list) ? list : [])].sort(
    (a, b) =>
      flowName(a.flowPath).localeCompare(flowName(b.flowPath)) ||
      String(a.nextRunAt || '').localeCompare(String(b.nextRunAt || '')) ||
      String(a.id).localeCompare(String(b.id)),
  );
}

// The flow paths that have at least one schedule.
export function scheduledPaths(list) {
  return new Set((Array.isArray(list) ? list : []).map((s) => s.flowPath));
}
