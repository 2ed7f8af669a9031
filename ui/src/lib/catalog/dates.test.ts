import { describe, expect, it } from "vitest";
import { formatDate } from "./dates";

describe("formatDate", () => {
  it.each([
    ["2026-12-14", "Dec 14, 2026"],
    ["2026-01-01", "Jan 1, 2026"],
    ["2026-12-14T12:00:00Z", "Dec 14, 2026"],
  ])("%s reads %s in US English", (value, expected) => {
    expect(formatDate(value, "en-US")).toBe(expected);
  });

  it.each(["not a date", "2026-02-31"])("returns the unreadable text %j unchanged", (value) => {
    expect(formatDate(value, "en-US")).toBe(value);
  });

  it("gives an empty text for no date", () => {
    expect(formatDate(null)).toBe("");
  });
});
