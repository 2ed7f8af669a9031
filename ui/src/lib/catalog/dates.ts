const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDate(value: string): Date | null {
  const dateOnly = DATE_ONLY.exec(value.trim());
  if (!dateOnly) {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  // A bare calendar date names that day in the user's own time zone.
  const [year, month, day] = [Number(dateOnly[1]), Number(dateOnly[2]) - 1, Number(dateOnly[3])];
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month, day);
  return date.getFullYear() === year && date.getMonth() === month && date.getDate() === day ? date : null;
}

/**
 * Short month, day and year in the user's locale ("Dec 14, 2026" in US English).
 * A text that is not a date is returned unchanged.
 */
export function formatDate(value: string | null | undefined, locale?: string): string {
  if (!value) {
    return "";
  }
  const date = parseDate(value);
  if (!date) {
    return value;
  }
  return date.toLocaleDateString(locale, { month: "short", day: "numeric", year: "numeric" });
}
