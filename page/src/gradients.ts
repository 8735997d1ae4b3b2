/** An elliptic radial gradient in the box's own pixels, as CSS draws `radial-gradient(ellipse rx ry at cx cy, ...)`. */
export interface EllipticGradient {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  /** Offsets along the radii (0 to 1) and colours; past the last stop its colour goes on. */
  stops: ReadonlyArray<readonly [number, string]>;
}

/** Fills the whole `width` x `height` box with the gradient, over what is there. */
export function fillEllipticGradient(
  context: CanvasRenderingContext2D,
  gradient: EllipticGradient,
  width: number,
  height: number,
): void {
  const { cx, cy, rx, ry } = gradient;
  context.save();
  // A circle of radius rx squeezed vertically is the ellipse; the fill covers the box in those units.
  context.transform(1, 0, 0, ry / rx, cx, cy);
  const paint = context.createRadialGradient(0, 0, 0, 0, 0, rx);
  for (const [offset, colour] of gradient.stops) paint.addColorStop(offset, colour);
  context.fillStyle = paint;
  const squeeze = rx / ry;
  context.fillRect(-cx, -cy * squeeze, width, height * squeeze);
  context.restore();
}

/** `hsla()` text for a colour of the given alpha; fading to the same colour keeps an edge alike however stops mix. */
export function hsla(hue: number, saturation: number, lightness: number, alpha: number): string {
  return `hsla(${hue}, ${saturation}%, ${lightness}%, ${alpha})`;
}
