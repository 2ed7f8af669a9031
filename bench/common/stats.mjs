// Figures of a list of timings, for the benchmarks written in JavaScript.

// Median, 90th percentile (nearest rank), minimum and maximum.
export function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  const mid = Math.floor(n / 2);
  const median = n % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  const p90 = sorted[Math.min(n - 1, Math.max(0, Math.ceil(0.9 * n) - 1))];
  return { median, p90, min: sorted[0], max: sorted[n - 1], count: n };
}

export const formatStats = (s) =>
  `median ${s.median.toFixed(1)} ms, p90 ${s.p90.toFixed(1)} ms (min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)}, ${s.count} runs)`;
