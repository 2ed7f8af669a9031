import { describe, expect, it } from "vitest";
import { coerceVersion, compareVersions, isVersionOlder } from "./versions";

describe("coerceVersion", () => {
  it.each([
    ["1.2.3", "1.2.3"],
    ["v1.4", "1.4.0"],
    ["7", "7.0.0"],
    ["Release 2.10.1-beta.2+build5", "2.10.1"],
    ["1.2.3.4", "1.2.3"],
    ["2026-01-15", "2026.0.0"],
    ["no digits here", null],
    ["", null],
    [null, null],
  ])("%j gives %j", (text, expected) => {
    expect(coerceVersion(text)).toBe(expected);
  });
});

describe("compareVersions", () => {
  it.each([
    ["1.2", "1.10.0", -1],
    ["1.10.0", "1.2", 1],
    ["v2.0", "2.0.0", 0],
    ["", "0.1.0", -1],
    ["0.1.0", "", 1],
    ["none", "nothing", 0],
    ["3.0.0-rc1", "3.0.0", 0],
    // A fourth number decides when the first three are equal.
    ["0.7.4.0", "0.7.4.3", -1],
    ["0.7.4.3", "0.7.4", 1],
    ["v0.7.4.3", "0.7.4.3", 0],
    ["0.7.3.9", "0.7.4.0", -1],
  ])("%j against %j is %i", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it("isVersionOlder is strictly below", () => {
    expect(isVersionOlder("1.0.0", "1.0.1")).toBe(true);
    expect(isVersionOlder("1.0.1", "1.0.1")).toBe(false);
    expect(isVersionOlder("1.0.2", "1.0.1")).toBe(false);
  });
});
