// One function a module: importing the package whole would bring its range
// grammar and every other function into the page's entry script.
import coerce from "semver/functions/coerce";
import compare from "semver/functions/compare";

/**
 * The first group of one to three dot-separated numbers in `text`, as a full
 * "major.minor.patch" version (missing parts are 0, suffixes dropped), or null
 * when the text holds no number.
 */
export function coerceVersion(text: string | null | undefined): string | null {
  if (!text) {
    return null;
  }
  return coerce(text)?.version ?? null;
}

/**
 * Orders two free-form version texts: negative when `a` is older, positive when
 * newer, 0 when equal. A text without a version sorts before every versioned one.
 */
export function compareVersions(a: string | null | undefined, b: string | null | undefined): number {
  const left = coerceVersion(a);
  const right = coerceVersion(b);
  if (left === null && right === null) {
    return 0;
  }
  if (left === null) {
    return -1;
  }
  if (right === null) {
    return 1;
  }
  return compare(left, right);
}

export function isVersionOlder(a: string | null | undefined, b: string | null | undefined): boolean {
  return compareVersions(a, b) < 0;
}
