/**
 * The page's one clock for what changes on its own: the spinners, the progress
 * stripes, the installs' progress and the backdrop. The window is composed
 * again, in software, for every frame it draws, however little changed, so
 * changes that come on the same beat share one frame instead of drawing a frame
 * each. 100 ms is the beat the installs' progress arrives on.
 */
export const BEAT_MS = 100;

/** Called with the beat's number: the time of the beat in whole beats since the page started. */
export type BeatListener = (beat: number) => void;

interface Subscription {
  listener: BeatListener;
  /** The listener runs on the beats whose number is a multiple of this. */
  every: number;
}

const subscriptions = new Set<Subscription>();
let timer: ReturnType<typeof setTimeout> | undefined;
let frame = 0;
/** The beat the timer or the frame waits for. */
let awaited = Infinity;

/**
 * The beat a moment belongs to. A beat's frame comes a little after the beat
 * itself; a timer may also fire a little early, hence the allowance.
 */
function beatAt(now: number): number {
  return Math.floor((now + BEAT_MS / 10) / BEAT_MS);
}

function nextDueBeat(after: number): number {
  let next = Infinity;
  for (const { every } of subscriptions) next = Math.min(next, (Math.floor(after / every) + 1) * every);
  return next;
}

function runBeat(): void {
  const beat = beatAt(performance.now());
  for (const subscription of [...subscriptions]) {
    if (subscriptions.has(subscription) && beat % subscription.every === 0) subscription.listener(beat);
  }
}

function cancel(): void {
  if (timer !== undefined) clearTimeout(timer);
  if (frame) cancelAnimationFrame(frame);
  timer = undefined;
  frame = 0;
  awaited = Infinity;
}

function schedule(): void {
  if (subscriptions.size === 0 || document.hidden || timer !== undefined || frame) return;
  const now = performance.now();
  const due = nextDueBeat(beatAt(now));
  awaited = due;
  // The timer keeps to the beat; the animation frame lines the change up with the display.
  timer = setTimeout(
    () => {
      timer = undefined;
      frame = requestAnimationFrame(() => {
        frame = 0;
        awaited = Infinity;
        runBeat();
        schedule();
      });
    },
    Math.max(0, due * BEAT_MS - now),
  );
}

function restart(): void {
  cancel();
  schedule();
}

let watchingVisibility = false;

/**
 * Calls `listener` on every `every`-th beat until the returned function is
 * called. Nothing runs while the page is hidden: no frame is drawn then.
 */
export function onBeat(listener: BeatListener, every = 1): () => void {
  if (!watchingVisibility) {
    document.addEventListener('visibilitychange', restart);
    watchingVisibility = true;
  }
  const subscription = { listener, every: Math.max(1, Math.round(every)) };
  subscriptions.add(subscription);
  // A listener due sooner than the beat already waited for moves the wait up;
  // otherwise the wait stands, also when its frame is already asked for.
  if (nextDueBeat(currentBeat()) < awaited) restart();
  return () => {
    subscriptions.delete(subscription);
    if (subscriptions.size === 0) cancel();
  };
}

/**
 * Runs `action` once, on the next beat; at once while the page is hidden,
 * since no frame is drawn then and the beat waits for the page to show.
 */
export function onNextBeat(action: () => void): void {
  if (document.hidden) {
    action();
    return;
  }
  const stop = onBeat(() => {
    stop();
    action();
  });
}

/** The beat now, for a change drawn before the next beat. */
export function currentBeat(): number {
  return beatAt(performance.now());
}
