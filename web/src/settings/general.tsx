// The simple sections of the settings screen: language, automatic lock, menu view, floor tiles,
// lite mode, screen, start at login and the journal. Each reads what it shows when it is shown
// and saves a change through the settings record at once.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { liteMode, useLiteMode, type LiteState } from '../app/lite-mode';
import { Alert, Button, Checkbox, ChoiceCards, Field, Label, Select, Switch, showToast } from '../kit';
import { LanguageSwitch } from '../shell/frame-screens';
import { useShellNative } from '../shell/native-context';
import { LOCK_OPTIONS, liteStateText, lockLabel } from './rules';
import { failureText, useSaveSetting } from './save';
import { Panel, SettingRow } from './panel';

export function LanguageSection() {
  const t = useTexts();
  return (
    <Panel title={t.app.language.label} description={t.app.language.hint}>
      <div>
        <LanguageSwitch />
      </div>
    </Panel>
  );
}

export function LockSection() {
  const t = useTexts();
  const { config } = useApp();
  const save = useSaveSetting();
  const l = t.settings.lock;
  const stored = config.lock.autoLockSeconds;
  // A stored value that is not one of the options chooses none until a new one is picked.
  const value = (LOCK_OPTIONS as readonly number[]).includes(stored) ? String(stored) : '';
  return (
    <Panel title={l.title} description={l.description}>
      <Field label={l.field}>
        <Select
          value={value}
          onValueChange={(v) => void save((c) => ({ ...c, lock: { autoLockSeconds: Number(v) } }))}
          items={LOCK_OPTIONS.map((s) => ({ value: String(s), label: lockLabel(t, s) }))}
          className="max-w-xs"
        />
      </Field>
    </Panel>
  );
}

export function MenuViewSection() {
  const t = useTexts();
  const { config } = useApp();
  const save = useSaveSetting();
  const m = t.settings.menuView;
  return (
    <Panel title={m.title} description={m.description}>
      <ChoiceCards
        label={m.label}
        value={config.menuPhotos ? 'photos' : 'compact'}
        onValueChange={(v) => void save((c) => ({ ...c, menuPhotos: v === 'photos' }))}
        options={[
          { value: 'compact', title: m.compact, description: m.compactHint },
          { value: 'photos', title: m.photos, description: m.photosHint },
        ]}
      />
    </Panel>
  );
}

export function FloorTilesSection() {
  const t = useTexts();
  const { config } = useApp();
  const save = useSaveSetting();
  const f = t.settings.floorTiles;
  return (
    <Panel title={f.title} description={f.description}>
      <ChoiceCards
        label={f.label}
        value={config.floorOrders ? 'order' : 'compact'}
        onValueChange={(v) => void save((c) => ({ ...c, floorOrders: v === 'order' }))}
        options={[
          { value: 'compact', title: f.compact, description: f.compactHint },
          { value: 'order', title: f.order, description: f.orderHint },
        ]}
      />
    </Panel>
  );
}

export function LiteSection() {
  const t = useTexts();
  const { config } = useApp();
  const { api } = useShellNative();
  const save = useSaveSetting();
  const state = useLiteMode();
  const l = t.settings.lite;
  const choose = async (mode: 'auto' | 'on' | 'off') => {
    if (!(await save((c) => ({ ...c, liteMode: mode })))) return;
    try {
      const answer = (await api.liteState(mode)) as LiteState | null;
      if (answer && typeof answer === 'object') liteMode.set(answer);
    } catch {
      // the state line keeps the state it had
    }
  };
  return (
    <Panel title={l.title} description={l.description}>
      <ChoiceCards
        label={l.title}
        columns={3}
        value={config.liteMode}
        onValueChange={(v) => void choose(v as 'auto' | 'on' | 'off')}
        options={[
          { value: 'auto', title: l.auto, description: l.autoHint },
          { value: 'on', title: l.on, description: l.onHint },
          { value: 'off', title: l.off, description: l.offHint },
        ]}
      />
      <p className="text-body-sm text-fg-muted">
        {liteStateText(t, state)}
      </p>
      <div className="flex items-start gap-inline-sm">
        <Checkbox
          id="lite-no-photos"
          checked={config.liteNoPhotos}
          onCheckedChange={(v) => void save((c) => ({ ...c, liteNoPhotos: v === true }))}
          aria-describedby="lite-no-photos-hint"
        />
        <div className="flex flex-col gap-stack-xs">
          <Label htmlFor="lite-no-photos">{l.noPhotos}</Label>
          <span id="lite-no-photos-hint" className="text-body-sm text-fg-muted">
            {l.noPhotosHint}
          </span>
        </div>
      </div>
    </Panel>
  );
}

export function ScreenSection({ unlocked }: { unlocked: boolean }) {
  const t = useTexts();
  const { config } = useApp();
  const { api, insideApp } = useShellNative();
  const save = useSaveSetting();
  const s = t.settings.screen;
  // The native default applies while the setting is null; read once when the section is shown.
  const [nativeDefault, setNativeDefault] = useState(false);
  useEffect(() => {
    let live = true;
    api.windowFullscreenDefault().then(
      (v) => live && setNativeDefault(v),
      () => live && setNativeDefault(false),
    );
    return () => {
      live = false;
    };
  }, [api]);
  return (
    <Panel title={s.title} description={s.description}>
      <SettingRow
        title={s.fullscreen}
        hint={unlocked ? s.fullscreenHint : t.settings.gate.locked}
        control={
          <Switch
            aria-label={s.fullscreen}
            checked={config.fullscreen ?? nativeDefault}
            disabled={!insideApp || !unlocked}
            onCheckedChange={(v) => void save((c) => ({ ...c, fullscreen: v }))}
          />
        }
      />
      <SettingRow
        hint={s.hideHint}
        control={
          <Button
            variant="secondary"
            disabled={!insideApp}
            onClick={() => {
              api.windowMinimize().catch(() => {});
            }}
          >
            {s.hide}
          </Button>
        }
      />
    </Panel>
  );
}

export function AutostartSection() {
  const t = useTexts();
  const { api, insideApp } = useShellNative();
  const a = t.settings.autostart;
  const [enabled, setEnabled] = useState(false);
  const [known, setKnown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.autostart.isEnabled().then(
      (v) => {
        if (!live) return;
        setEnabled(v);
        setKnown(true);
      },
      () => {
        if (!live) return;
        setEnabled(false);
        setKnown(true);
      },
    );
    return () => {
      live = false;
    };
  }, [api]);
  const turn = async (on: boolean) => {
    setError(null);
    setBusy(true);
    try {
      await api.autostart.set(on);
      setEnabled(await api.autostart.isEnabled());
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Panel title={a.title} description={a.description}>
      <SettingRow
        title={a.field}
        control={
          <Switch aria-label={a.field} checked={enabled} disabled={!insideApp || !known || busy} onCheckedChange={(v) => void turn(v)} />
        }
      />
      {error && <Alert tone="danger" title={error} />}
    </Panel>
  );
}

export function JournalSection() {
  const t = useTexts();
  const { api, insideApp } = useShellNative();
  const j = t.settings.journal;
  const [busy, setBusy] = useState(false);
  // A journal saved during this visit: the folder button opens where it went.
  const [saved, setSaved] = useState<string | null>(null);
  const saveJournal = async () => {
    setBusy(true);
    try {
      const path = await api.logSave();
      setSaved(path);
      showToast({ tone: 'success', title: j.saved(path) });
    } catch (e) {
      showToast({ tone: 'danger', title: j.failed, description: failureText(e) });
    } finally {
      setBusy(false);
    }
  };
  const openFolder = async () => {
    try {
      await api.folderOpen(saved !== null ? 'exports' : 'journal');
    } catch (e) {
      showToast({ tone: 'danger', title: j.openFailed, description: failureText(e) });
    }
  };
  return (
    <Panel
      title={j.title}
      description={j.description}
     
      footer={
        insideApp ? (
          <>
            <Button variant="secondary" onClick={() => void openFolder()}>
              <FolderIcon />
              {j.open}
            </Button>
            <Button variant="secondary" loading={busy} onClick={() => void saveJournal()}>
              {j.save}
            </Button>
          </>
        ) : undefined
      }
    >
      {!insideApp && <p className="text-body-sm text-fg-muted">{j.appOnly}</p>}
    </Panel>
  );
}

function FolderIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm" fill="none" aria-hidden="true">
      <path d="M3 7h6l2 2h10v10H3z" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}

export function LockIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-sm" fill="none" aria-hidden="true">
      <path d="M7 11V8a5 5 0 0 1 10 0v3M5 11h14v10H5z" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
    </svg>
  );
}
