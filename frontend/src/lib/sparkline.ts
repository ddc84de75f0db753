// The geometry of the small charts: a view box 240 wide, stretched to the element.

export const SPARK_WIDTH = 240;

export interface SparkShape {
  line: string;
  area: string;
}

const one = (n: number) => (Math.round(n * 10) / 10).toFixed(1);

/** The line and area paths for `values`, or null when nothing is drawn. */
export function sparkShape(
  values: readonly (number | null | undefined)[],
  height: number,
  max?: number | null,
): SparkShape | null {
  const n = values.length;
  if (n < 2) return null;
  let top: number;
  if (typeof max === 'number' && Number.isFinite(max) && max > 0) {
    top = max;
  } else {
    let largest = 1;
    for (const v of values) if (typeof v === 'number' && Number.isFinite(v) && v > largest) largest = v;
    top = Math.max(1.15, 1.15 * largest);
  }
  const points: string[] = [];
  values.forEach((v, i) => {
    if (typeof v !== 'number' || !Number.isFinite(v)) return;
    const x = (i / (n - 1)) * SPARK_WIDTH;
    const y = height - (Math.min(v, top) / top) * (height - 2) - 1;
    points.push(`${one(x)},${one(y)}`);
  });
  if (points.length === 0) return null;
  const line = `M${points.join(' L')}`;
  const area = `M0,${height} L${points.join(' L')} L${SPARK_WIDTH},${height} Z`;
  return { line, area };
}

export function gradientId(): string {
  let id = '';
  for (let i = 0; i < 6; i += 1) id += Math.floor(Math.random() * 36).toString(36);
  return `spark-${id}`;
}
