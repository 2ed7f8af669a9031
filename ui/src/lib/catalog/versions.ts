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
  return compare(left, right) || compareFourthNumbers(a ?? "", b ?? "");
}

/**
 * The fourth number of the first run of dot-separated numbers ("0.7.4.3"
 * gives 3), 0 when there is none: add-ons with four-part versions differ
 * there, and the three-part order alone would call them equal.
 */
function fourthNumber(text: string): number {
  const run = /\d+(?:\.\d+)*/.exec(text)?.[0] ?? "";
  return Number(run.split(".")[3] ?? 0);
}

function compareFourthNumbers(a: string, b: string): number {
  return Math.sign(fourthNumber(a) - fourthNumber(b));
}

export function isVersionOlder(a: string | null | undefined, b: string | null | undefined): boolean {
  return compareVersions(a, b) < 0;
}

/**
 * Whether an OBS version is newer than an entry's highest supported version.
 * The maximum may end in "x" or "*" ("27.x"): then only the numbers before it
 * are compared, so every 27 release is within "27.x".
 */
export function isAboveMaximum(obsVersion: string, maximum: string | null | undefined): boolean {
  const text = maximum?.trim();
  if (!text) {
    return false;
  }
  const wildcard = /^(\d+(?:\.\d+)*)\.[xX*]/.exec(text);
  if (!wildcard) {
    return coerceVersion(text) !== null && compareVersions(obsVersion, text) > 0;
  }
  const fixed = wildcard[1].split(".").map(Number);
  const actual = (coerceVersion(obsVersion) ?? "").split(".").map(Number);
  for (let i = 0; i < fixed.length; i += 1) {
    const part = actual[i] ?? 0;
    if (part !== fixed[i]) {
      return part > fixed[i];
    }
  }
  return false;
}

/**
 * Whether an OBS version lies outside an entry's supported range: below a
 * minimum that is set (not "0.0.0"), or above a maximum, with or without a
 * minimum.
 */
export function isOutsideObsRange(
  entry: { minOBSVersion: string | null | undefined; maxOBSVersion: string | null | undefined },
  obsVersion: string | null | undefined,
): boolean {
  if (!obsVersion || coerceVersion(obsVersion) === null) {
    return false;
  }
  const minimum = entry.minOBSVersion;
  if (minimum && minimum !== "0.0.0" && compareVersions(obsVersion, minimum) < 0) {
    return true;
  }
  return isAboveMaximum(obsVersion, entry.maxOBSVersion);
}
