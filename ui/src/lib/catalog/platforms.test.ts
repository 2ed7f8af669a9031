import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makePackage } from "../../test/catalogFixtures";
import {
  normalisePlatform,
  packagesForPlatform,
  platformLabel,
  platformListLabel,
  preferredPackage,
  unavailableLabel,
} from "./platforms";

describe("platform labels", () => {
  it.each([
    ["windows", "Windows"],
    ["macos", "macOS"],
    ["linux", "Linux"],
    ["freebsd", "freebsd"],
    ["toString", "toString"],
  ])("%s is %s", (platform, label) => {
    expect(platformLabel(platform)).toBe(label);
  });

  it.each([
    [["macos", "windows"], "macOS, Windows"],
    [["linux"], "Linux"],
    [[], "Platform info unavailable"],
  ])("list %j reads %j", (platforms, label) => {
    expect(platformListLabel(platforms)).toBe(label);
  });

  it.each([
    ["macos", "macos"],
    ["linux", "linux"],
    ["windows", "windows"],
    ["darwin", "macos"],
    ["win32", "linux"],
    ["", "linux"],
  ])("normalises %j to %s", (platform, expected) => {
    expect(normalisePlatform(platform)).toBe(expected);
  });
});

describe("packages", () => {
  const winZip = makePackage({ id: "win-zip", os: "windows" });
  const macZip = makePackage({ id: "mac-zip", os: "macos" });
  const macPkg = makePackage({ id: "mac-pkg", os: "macos", fileType: "pkg", installType: "external", recommended: true });

  it.each([
    ["recommended wins over order", [winZip, macZip, macPkg], "mac-pkg"],
    ["first for the platform without a recommendation", [winZip, macZip, { ...macPkg, recommended: false }], "mac-zip"],
    ["recommended elsewhere does not count", [{ ...winZip, recommended: true }, macZip], "mac-zip"],
    ["none for the platform", [winZip], null],
  ])("preferredPackage: %s", (_name, packages, expectedId) => {
    expect(preferredPackage(makeCatalogEntry({ packages }), "macos")?.id ?? null).toBe(expectedId);
  });

  it("packagesForPlatform keeps only the platform's packages in order", () => {
    const entry = makeCatalogEntry({ packages: [macPkg, winZip, macZip] });
    expect(packagesForPlatform(entry, "macos").map((pkg) => pkg.id)).toEqual(["mac-pkg", "mac-zip"]);
  });
});

describe("unavailableLabel", () => {
  it.each([
    [["windows"], "macos", "Windows-only"],
    [["macos"], "macos", "Not available for macOS"],
    [["windows", "linux"], "macos", "Not available for macOS"],
    [[], "linux", "Not available for Linux"],
  ] as const)("supported %j on %s reads %j", (supportedPlatforms, platform, label) => {
    expect(unavailableLabel(makeCatalogEntry({ supportedPlatforms: [...supportedPlatforms] }), platform)).toBe(label);
  });
});
