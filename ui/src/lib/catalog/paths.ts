const TRAILING_SEPARATORS = /[\\/]+$/;
const LEADING_SEPARATORS = /^[\\/]+/;

/**
 * Joins path segments onto `base` with the base's own separator ("\" when the
 * base holds one, else "/"). Stray separators around and inside the segments are
 * normalised and empty parts dropped; a base that is only a root keeps it.
 */
export function joinPath(base: string, ...segments: string[]): string {
  const separator = base.includes("\\") ? "\\" : "/";
  const head = base.replace(TRAILING_SEPARATORS, "");
  const root = head === "" && base !== "" ? separator : "";
  const parts = segments
    .map((segment) => segment.replace(LEADING_SEPARATORS, "").replace(TRAILING_SEPARATORS, "").replace(/[\\/]+/g, separator))
    .filter((part) => part !== "");
  if (head !== "") {
    parts.unshift(head);
  }
  return root + parts.join(separator);
}

/** A file:// URL for a local path, percent-encoded so it can be pasted anywhere. */
export function toFileUrl(path: string): string {
  let normalised = path.replace(/\\/g, "/");
  if (!normalised.startsWith("/")) {
    normalised = `/${normalised}`;
  }
  // "?" and "#" are literal characters of a file name, never query or fragment.
  return encodeURI(`file://${normalised}`).replace(/\?/g, "%3F").replace(/#/g, "%23");
}

/** Cuts the middle out of a long text (typically a path), keeping both ends. */
export function shortenMiddle(text: string, maxLength = 72): string {
  const characters = Array.from(text);
  if (characters.length <= maxLength) {
    return text;
  }
  const headLength = Math.max(18, Math.floor((maxLength - 1) / 2));
  const tailLength = Math.max(18, maxLength - headLength - 1);
  if (headLength + 1 + tailLength >= characters.length) {
    return text;
  }
  return `${characters.slice(0, headLength).join("")}…${characters.slice(characters.length - tailLength).join("")}`;
}
