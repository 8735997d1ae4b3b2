import { useEffect, useRef, useState } from 'preact/hooks';
import { currentBeat, onBeat } from './beat';

/**
 * A changing figure is drawn again at most this often, in beats: twice a second.
 * Each new text lays the page out and repaints much of the window, while a
 * download's byte count can change on every beat of its progress.
 */
export const STEADY_TEXT_BEATS = 5;

/**
 * `text` as shown: a change is shown at once when the last was shown at least
 * `everyBeats` beats ago or when `phase` changed, and otherwise on the first
 * beat it may be, as the newest text by then.
 */
export function useSteadyText(text: string, phase: string, everyBeats = STEADY_TEXT_BEATS): string {
  const [shown, setShown] = useState(text);
  const shownAt = useRef(-Infinity);
  const shownPhase = useRef(phase);

  useEffect(() => {
    if (text === shown) return undefined;
    // A newer text runs this effect again, so `text` is the newest when shown.
    const show = (beat: number) => {
      shownAt.current = beat;
      shownPhase.current = phase;
      setShown(text);
    };
    const now = currentBeat();
    if (phase !== shownPhase.current || now - shownAt.current >= everyBeats) {
      show(now);
      return undefined;
    }
    const due = shownAt.current + everyBeats;
    const stop = onBeat((beat) => {
      if (beat < due) return;
      stop();
      show(beat);
    });
    return stop;
  }, [text, shown, phase, everyBeats]);

  return shown;
}
