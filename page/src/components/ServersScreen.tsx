import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { useId, useRef, useState } from 'preact/hooks';
import { FolderOpen, Lock, Play, RotateCw, TriangleAlert, Wrench } from 'lucide-preact';
import { installsCommands, playCommands, serversCommands } from '../bridge';
import { useFocusKeptIn } from '../focus';
import { selectServer } from '../rules';
import { useSteadyText } from '../steadyText';
import type { InstallRow, PlayView, ServerRow, ServersView } from '../views';
import { Button, HexBadge, ProblemLine, ProgressBar, Spinner } from './controls';

const STATUS_TONE: Record<string, string> = { online: 'success', downtime: 'warning' };

function statusTone(kind: string): string {
  return Object.hasOwn(STATUS_TONE, kind) ? STATUS_TONE[kind] : 'dim';
}

function isReachable(row: ServerRow): boolean {
  return row.status.kind === 'online' || row.status.kind === 'downtime';
}

function LockMark({ label, size }: { label: string; size: number }) {
  return (
    <span class="lock-mark" role="img" aria-label={label} title={label}>
      <Lock size={size} aria-hidden="true" />
    </span>
  );
}

function ServerCard({ row, lock, selected, onPick }: { row: ServerRow; lock: string; selected: boolean; onPick: () => void }) {
  const classes = ['server-card', selected && 'is-selected', !isReachable(row) && 'is-dimmed'].filter(Boolean).join(' ');
  return (
    <button type="button" class={classes} data-server={row.id} aria-pressed={selected} onClick={onPick}>
      <HexBadge text={row.glyph} class="server-glyph" />
      <span class="server-card-text">
        <span class="server-card-name">{row.name}</span>
        {(row.kind !== null || row.hidden) && (
          <span class="server-card-kind">
            {row.kind}
            {row.hidden && <LockMark label={lock} size={11} />}
          </span>
        )}
      </span>
      <span class={`status-dot tone-${statusTone(row.status.kind)}`} title={row.status.text} />
    </button>
  );
}

// The installs' progress draws the screen again ten times a second; what doesn't show it is kept as drawn.
const Rail = memo(function Rail({ view, selectedId, onPick }: { view: ServersView; selectedId?: string; onPick: (id: string) => void }) {
  return (
    <nav class="rail panel">
      <h2 class="rail-title">{view.title}</h2>
      <div class="rail-cards">
        {view.servers.map((row) => (
          <ServerCard key={row.id} row={row} lock={view.lock} selected={row.id === selectedId} onPick={() => onPick(row.id)} />
        ))}
      </div>
      {view.fetching !== null && (
        <p class="rail-fetching dim small" role="status">
          <Spinner size={12} />
          <span>{view.fetching}</span>
        </p>
      )}
      {view.problem !== null && (
        <div class="rail-problem">
          <ProblemLine text={view.problem} />
          <Button label={view.retry} variant="ghost" size="sm" icon={RotateCw} onClick={serversCommands.refresh} />
        </div>
      )}
    </nav>
  );
});

function Fact({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="fact">
      <span class="fact-label">{label}</span>
      <span class="fact-value">{children}</span>
    </div>
  );
}

function ClientRow({ row, install }: { row: ServerRow; install?: InstallRow }) {
  const { client } = row;
  return (
    <div class="client-row" data-client={row.id}>
      <span class="faint small">{client.text}</span>
      <span class="client-actions">
        {client.openFolder !== null && (
          <Button label={client.openFolder} variant="ghost" size="sm" icon={FolderOpen} onClick={() => installsCommands.openFolder(row.id)} />
        )}
        {client.repair !== null && (
          <Button
            label={client.repair}
            variant="ghost"
            size="sm"
            icon={Wrench}
            disabled={install?.kind === 'working'}
            onClick={() => installsCommands.repair(row.id)}
          />
        )}
      </span>
    </div>
  );
}

function PlayBar({ row, install, play }: { row: ServerRow; install?: InstallRow; play?: PlayView }) {
  const titleId = useId();
  const working = install?.kind === 'working';
  // A new phase brings a new title: its note is shown with it.
  const note = useSteadyText(working ? (install.note ?? '') : '', working ? `${row.id}\n${install.title ?? ''}` : '');
  if (working) {
    return (
      <div class="play-bar panel" data-play="installing">
        <div class="play-text">
          <strong class="strong" id={titleId}>
            {install.title}
          </strong>
          <span class="dim">{note}</span>
          <ProgressBar value={install.progress} animated labelledBy={titleId} class="play-progress" />
        </div>
        <Button label={install.button ?? ''} variant="primary" size="lg" loading class="play-button" />
      </div>
    );
  }
  const action = row.play;
  const problem = install?.kind === 'failed' ? install.problem : play?.problem;
  return (
    <div class="play-bar panel" data-play={action.kind}>
      {action.kind === 'unusable' && <TriangleAlert class="play-warning" size={22} aria-hidden="true" />}
      <div class="play-text">
        <strong class="strong">{action.title}</strong>
        <span class="dim">{action.note}</span>
        {play?.runningText != null && (
          <span class="dim" role="status">
            {play.runningText}
          </span>
        )}
        {problem && (
          <p class="problem-text" role="alert">
            {problem}
          </p>
        )}
      </div>
      <Button
        label={action.button}
        variant="primary"
        size="lg"
        icon={action.kind === 'open' ? Play : undefined}
        disabled={action.enabled !== true}
        class="play-button"
        onClick={() => playCommands.start(row.id)}
      />
    </div>
  );
}

/** The play bar's usable button, else its status text. */
function playBarLanding(area: HTMLElement): HTMLElement | null {
  return (
    area.querySelector<HTMLElement>('.play-button:not(:disabled)') ?? area.querySelector<HTMLElement>('.play-text > strong')
  );
}

/**
 * The planet's tilted ring, in the planet's 440-unit box. An SVG transform
 * rather than a CSS one: WebKit repaints an element with a CSS transform after
 * every layout of the page, and the install's note lays the page out several
 * times a second.
 */
function PlanetRing() {
  return (
    <svg class="planet-ring" viewBox="0 0 440 440" aria-hidden="true">
      <ellipse cx="220" cy="228.8" rx="316.05" ry="34.45" transform="rotate(-14 220 228.8)" />
    </svg>
  );
}

const ServerSummary = memo(function ServerSummary({ view, row }: { view: ServersView; row: ServerRow }) {
  const tone = statusTone(row.status.kind);
  return (
    <>
      <div class="planet" aria-hidden="true">
        <PlanetRing />
      </div>
      <div class="server-heading">
        <h1 class="game-title">{view.game}</h1>
        <h2 class="server-name">
          {row.name}
          {row.kind !== null && (
            <span class="kicker">
              {row.hidden && <LockMark label={view.lock} size={12} />}
              {row.kind}
            </span>
          )}
        </h2>
      </div>
      <div class="facts">
        <Fact label={view.labels.status}>
          <span class={`status-fact tone-${tone}`} data-status={row.status.kind}>
            <span class={`status-dot tone-${tone}`} />
            {row.status.text}
          </span>
        </Fact>
        <Fact label={view.labels.build}>{row.build}</Fact>
        <Fact label={view.labels.nextBuild}>{row.nextBuild}</Fact>
      </div>
    </>
  );
});

function ServerSection({ view, row, install, play }: { view: ServersView; row: ServerRow; install?: InstallRow; play?: PlayView }) {
  const bottom = useRef<HTMLDivElement>(null);
  const keeping = useFocusKeptIn(bottom, playBarLanding);
  return (
    <section class="server-section" aria-label={row.name}>
      <ServerSummary view={view} row={row} />
      <div class="section-bottom" ref={bottom} onFocusIn={keeping.onFocusIn} onFocusOut={keeping.onFocusOut}>
        <ClientRow row={row} install={install} />
        <PlayBar row={row} install={install} play={play} />
      </div>
    </section>
  );
}

/** Remembers the user's pick for as long as this screen stays drawn. */
export function ServersScreen({ view, installs, play }: { view: ServersView; installs?: Record<string, InstallRow>; play?: PlayView }) {
  const [picked, setPicked] = useState<string>();
  const selected = selectServer(view.servers, picked, view.suggested);
  const install = selected && installs && Object.hasOwn(installs, selected.id) ? installs[selected.id] : undefined;
  return (
    <div class="servers-screen">
      <Rail view={view} selectedId={selected?.id} onPick={setPicked} />
      {selected && <ServerSection view={view} row={selected} install={install} play={play} />}
    </div>
  );
}
