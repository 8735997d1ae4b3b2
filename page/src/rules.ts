import type { ServerRow, ViewSnapshot } from './views';

/**
 * A view command's reply and the view's events share one revision counter, so
 * only a strictly newer snapshot may replace the held one.
 */
export function newerSnapshot<V>(
  held: ViewSnapshot<V> | undefined,
  offered: ViewSnapshot<V>,
): ViewSnapshot<V> | undefined {
  return held === undefined || offered.revision > held.revision ? offered : held;
}

export function selectServer(
  rows: readonly ServerRow[],
  picked: string | undefined,
  suggested: string,
): ServerRow | undefined {
  return (
    rows.find((row) => picked !== undefined && row.id === picked) ??
    rows.find((row) => row.id === suggested) ??
    rows[0]
  );
}

/** A progress value as a whole-number-friendly percentage from 0 to 100. */
export function progressPercent(value: number | null | undefined): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value)) * 100;
}
