// SettingsView: the settings screen, one column of titled sections. Sections that change the
// equipment or the till's pairing stand behind the device gate: open for a member who holds
// devices.manage here, or after a manager's approval, which lasts while the screen is shown
// (leaving the screen closes the gate again). An offline approval keeps nothing: the manager's
// opened pass is released at once.
import { useState } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { useApprovalDeps } from '../app/approval-deps';
import { Button, Page } from '../kit';
import { ApprovalDialog } from '../orders';
import { useShellNative } from '../shell/native-context';
import { ConnectionSection, OfflineReadinessSection } from './connection';
import {
  AutostartSection,
  FloorTilesSection,
  JournalSection,
  LanguageSection,
  LiteSection,
  LockIcon,
  LockSection,
  MenuViewSection,
  ScreenSection,
} from './general';
import { Panel } from './panel';
import { PrintersSection, ReceiptsSection } from './printers';
import { SyncQueueSection } from './queue';
import { StubSection } from './stub';
import { TillSection } from './till';

export interface SettingsViewProps {
  // Grows each time the main shell is asked to show the send queue.
  queueAsked?: number;
}

export function SettingsView({ queueAsked = 0 }: SettingsViewProps) {
  const t = useTexts();
  const { can, session } = useApp();
  const { api } = useShellNative();
  const deps = useApprovalDeps(api);
  const [approved, setApproved] = useState(false);
  const [asking, setAsking] = useState(false);
  const unlocked = approved || can('devices.manage', session?.locationId ?? undefined);
  const approve = () => {
    setApproved(true);
    setAsking(false);
  };
  return (
    <div className="min-h-full">
      <Page title={t.settings.title} width="narrow" status="ready">
        <div className="flex flex-col gap-stack-lg">
          <LanguageSection />
          <SyncQueueSection asked={queueAsked} />
          {unlocked ? (
            <>
              <PrintersSection />
              <ReceiptsSection />
              <LockSection />
              <StubSection />
            </>
          ) : (
            <DeviceGate onUnlock={() => setAsking(true)} />
          )}
          <ConnectionSection />
          <OfflineReadinessSection />
          <MenuViewSection />
          <FloorTilesSection />
          <LiteSection />
          <ScreenSection unlocked={unlocked} />
          {unlocked && <AutostartSection />}
          <JournalSection />
          <TillSection unlocked={unlocked} requestApproval={() => setAsking(true)} />
        </div>
      </Page>
      {asking && (
        <ApprovalDialog
          permission="devices.manage"
          action={t.settings.gate.action}
          deps={deps}
          onClose={() => setAsking(false)}
          onApproved={approve}
          onOfflineApproved={(approver) => {
            // Nothing is signed with it: the pass closes now rather than in five minutes.
            approver.key.release();
            approve();
          }}
        />
      )}
    </div>
  );
}

function DeviceGate({ onUnlock }: { onUnlock: () => void }) {
  const t = useTexts();
  const g = t.settings.gate;
  return (
    <Panel
      title={g.title}
      description={g.description}
     
      footer={
        <Button onClick={onUnlock}>
          <LockIcon />
          {g.unlock}
        </Button>
      }
    />
  );
}
