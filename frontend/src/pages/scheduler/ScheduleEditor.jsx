// The schedules of one flow: its list, and a form with every field of a rule, the start
// prompt, the longest run and the number of runs at once. Saving sends the whole record.
import { useEffect, useMemo, useState } from 'react';
import {
  RULE_TYPES,
  WEEKDAYS,
  describeRule,
  emptyForm,
  formOfSchedule,
  scheduleOfForm,
  shownTime,
  zoneChoices,
} from './schedules.js';

function Field({ label, children, hint }) {
  return (
    <label className="or-sched-field">
      <span>{label}</span>
      {children}
      {hint ? <small className="or-muted">{hint}</small> : null}
    </label>
  );
}

// `call(method, ...args)` reaches the Run Flows service (null after a failure), `attempt`
// the same answering {ok}; `version` changes whenever the monitor's lists do, so the flow's
// list follows pauses and runs made elsewhere.
export function ScheduleEditor({ flow, call, attempt, onChanged, onClose, version }) {
  const [list, setList] = useState([]);
  const [form, setForm] = useState(emptyForm);
  const [saving, setSaving] = useState(false);
  const zones = useMemo(() => zoneChoices(), []);

  useEffect(() => {
    setForm(emptyForm());
  }, [flow.path]);
  useEffect(() => {
    let live = true;
    call('GetFlowSchedules', flow.path).then((got) => {
      if (live && Array.isArray(got)) setList(got);
    });
    return () => {
      live = false;
    };
  }, [flow.path, version, call]);

  const set = (key) => (e) =>
    setForm((f) => ({ ...f, [key]: e.target.type === 'checkbox' ? e.target.checked : e.target.value }));
  const editing = list.find((s) => s.id === form.id);

  const save = async (e) => {
    e.preventDefault();
    setSaving(true);
    const saved = await attempt('SetFlowSchedule', scheduleOfForm(form, flow.path, editing));
    setSaving(false);
    if (saved.ok) {
      const got = await call('GetFlowSchedules', flow.path);
      if (Array.isArray(got)) {
        setList(got);
        if (!form.id && got.length) {
          const fresh = got.find((s) => !list.some((o) => o.id === s.id));
          if (fresh) setForm(formOfSchedule(fresh));
        }
      }
      onChanged();
    }
  };
  const remove = async () => {
    if (!form.id) return;
    if (!(await attempt('DeleteFlowSchedule', form.id)).ok) return;
    setForm(emptyForm());
    setList((all) => all.filter((s) => s.id !== form.id));
    onChanged();
  };

  return (
    <div className="or-sched-editor" data-flow-path={flow.path}>
      <div className="or-sched-editor-head">
        <h2 data-role="editor-title">Schedules of {flow.name}</h2>
        <button type="button" className="or-button or-button-secondary" data-role="close-editor" onClick={onClose}>
          Close
        </button>
      </div>
      <p className="or-muted or-sched-path">{flow.path}</p>
      <ul className="or-sched-flow-list">
        {list.length === 0 ? <li className="or-muted">No schedules for this flow yet.</li> : null}
        {list.map((s) => (
          <li key={s.id}>
            <button type="button" data-edit={s.id} aria-pressed={form.id === s.id}
                    className={form.id === s.id ? 'or-sched-item or-sched-chosen' : 'or-sched-item'}
                    onClick={() => setForm(formOfSchedule(s))}>
              <span>{describeRule(s.rule)}</span>
              <span className="or-muted">
                {s.enabled ? `next ${shownTime(s.nextRunAt)}` : 'paused'}
              </span>
            </button>
          </li>
        ))}
      </ul>
      <form className="or-sched-form" onSubmit={save}>
        <h3>{form.id ? 'Edit schedule' : 'New schedule'}</h3>
        <div className="or-sched-grid">
          <Field label="Repeat">
            <select name="type" value={form.type} onChange={set('type')}>
              {RULE_TYPES.map(([value, label]) => (
                <option key={value} value={value}>{label}</option>
              ))}
            </select>
          </Field>
          <Field label="Time" hint="HH:MM, 24-hour clock">
            <input name="time" type="time" value={form.time} onChange={set('time')} required />
          </Field>
          {form.type === 'weekly' ? (
            <Field label="Day of the week">
              <select name="dayOfWeek" value={form.dayOfWeek} onChange={set('dayOfWeek')}>
                {WEEKDAYS.map((d, i) => (
                  <option key={d} value={String(i)}>{d}</option>
                ))}
              </select>
            </Field>
          ) : null}
          {form.type === 'monthly' ? (
            <Field label="Day of the month" hint="Months without this day are skipped">
              <input name="dayOfMonth" type="number" min="1" max="31" value={form.dayOfMonth}
                     onChange={set('dayOfMonth')} />
            </Field>
          ) : null}
          <Field label={form.type === 'once' ? 'Date' : 'Start date'}
                 hint={form.type === 'once' ? 'Empty: today' : 'Empty: from today'}>
            <input name="startDate" type="date" value={form.startDate} onChange={set('startDate')} />
          </Field>
          <Field label="End date" hint="Last day it runs">
            <input name="endDate" type="date" value={form.endDate} onChange={set('endDate')} />
          </Field>
          <Field label="Time zone">
            <input name="timezone" list="or-sched-zones" value={form.timezone} onChange={set('timezone')} />
            <datalist id="or-sched-zones">
              {zones.map((z) => (
                <option key={z} value={z} />
              ))}
            </datalist>
          </Field>
          <Field label="Longest run (seconds)" hint="0: no limit">
            <input name="maxRuntimeSecs" type="number" min="0" value={form.maxRuntimeSecs}
                   onChange={set('maxRuntimeSecs')} />
          </Field>
          <Field label="Runs at once">
            <input name="maxConcurrent" type="number" min="1" value={form.maxConcurrent}
                   onChange={set('maxConcurrent')} />
          </Field>
        </div>
        <Field label="Start prompt" hint="The input each run starts with">
          <textarea name="startPrompt" rows={3} value={form.startPrompt} onChange={set('startPrompt')} />
        </Field>
        <label className="or-sched-check">
          <input name="enabled" type="checkbox" checked={form.enabled} onChange={set('enabled')} />
          Enabled
        </label>
        <div className="or-sched-buttons">
          <button type="submit" className="or-button" data-role="save" disabled={saving}>
            Save schedule
          </button>
          <button type="button" className="or-button or-button-secondary" data-role="new"
                  onClick={() => setForm(emptyForm())}>
            New schedule
          </button>
          {form.id ? (
            <button type="button" className="or-button or-button-danger" data-role="delete-edited" onClick={remove}>
              Delete
            </button>
          ) : null}
        </div>
      </form>
    </div>
  );
}
