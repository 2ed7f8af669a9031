import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import type { InstalledPluginSourceType, PluginCatalogEntry } from "../types";
import {
  effectiveInstallType,
  installKindLabel,
  isScriptEntry,
  isThemeEntry,
  resourceInstallTypeLabel,
} from "./installKinds";

describe("effectiveInstallType", () => {
  it.each<[string, Partial<PluginCatalogEntry>, string | null]>([
    ["a declared type", { resourceInstallType: "dock_bundle", resourceType: "theme" }, "dock_bundle"],
    ["a theme resource with a guide type", { resourceInstallType: "manual_guide", resourceType: "theme" }, "theme_bundle"],
    ["a theme resource without a type", { resourceType: "theme" }, "theme_bundle"],
    ["a guide", { resourceInstallType: "manual_guide", resourceType: "plugin" }, "manual_guide"],
    ["nothing", {}, null],
    ["a themes category alone", { category: "Themes" }, null],
  ])("%s", (_name, fields, expected) => {
    const entry = makeCatalogEntry(fields);
    expect(effectiveInstallType(entry)).toBe(expected);
    expect(isThemeEntry(entry)).toBe(expected === "theme_bundle");
  });
});

describe("isScriptEntry", () => {
  const record = (sourceType: InstalledPluginSourceType) => makeInstalledRecord({ sourceType });
  const scriptEntry = makeCatalogEntry({ category: "Scripts" });

  it.each<[string, PluginCatalogEntry | null, InstalledPluginSourceType | null, string | null, boolean]>([
    ["a script record", makeCatalogEntry(), "script", null, true],
    ["an archive record beats the entry", scriptEntry, "archive", "x.lua", false],
    ["an installer record", scriptEntry, "external-installer", null, false],
    ["a tool record", scriptEntry, "standalone-tool", null, false],
    ["a manual record falls through to the entry", scriptEntry, "manual", null, true],
    ["a Lua asset", makeCatalogEntry(), null, "timer.LUA", true],
    ["a Python asset", null, null, "clock.py", true],
    ["a zip asset without an entry", null, null, "plugin.zip", false],
    ["no entry at all", null, null, null, false],
    ["category scripts in any case", makeCatalogEntry({ category: "SCRIPTS" }), null, null, true],
    ["script_file install type", makeCatalogEntry({ resourceInstallType: "script_file" }), null, null, true],
    ["a plain plugin", makeCatalogEntry({ description: "A source with a scripted look." }), null, null, false],
  ])("%s", (_name, entry, sourceType, assetName, expected) => {
    expect(isScriptEntry(entry, sourceType ? record(sourceType) : null, assetName)).toBe(expected);
  });

  it.each<[Partial<PluginCatalogEntry>, boolean]>([
    [{ tagline: "A Lua  script for timers" }, true],
    [{ description: "Python script that counts" }, true],
    [{ longDescription: "Load it as an OBS script." }, true],
    [{ description: "The first script plugin of its kind" }, true],
    [{ manualInstallUrl: "https://example.invalid/Tools -> Scripts" }, true],
    [{ longDescription: "Open Tools→Scripts and add it" }, true],
    [{ homepageUrl: "https://example.invalid/lua-script" }, false],
    [{ description: "Luascript support" }, false],
    [{ description: "A postscript viewer" }, false],
  ])("texts %j → %s", (fields, expected) => {
    expect(isScriptEntry(makeCatalogEntry(fields))).toBe(expected);
  });
});

describe("installKindLabel", () => {
  it.each<[Partial<PluginCatalogEntry>, string]>([
    [{ category: "Scripts", resourceInstallType: "dock_bundle" }, "OBS Script"],
    [{ resourceInstallType: "dock_bundle" }, "Dock Extension"],
    [{ resourceInstallType: "browser_source_bundle" }, "Browser Widget"],
    [{ resourceType: "theme" }, "OBS Theme"],
    [{ resourceInstallType: "zip_extract" }, "Tool Bundle"],
    [{ resourceInstallType: "native_plugin" }, "OBS Plugin"],
    [{}, "OBS Plugin"],
  ])("%j is %s", (fields, label) => {
    expect(installKindLabel(makeCatalogEntry(fields))).toBe(label);
  });

  it("uses the record and the asset name", () => {
    expect(installKindLabel(makeCatalogEntry(), makeInstalledRecord({ sourceType: "script" }))).toBe("OBS Script");
    expect(installKindLabel(null, null, "overlay.py")).toBe("OBS Script");
    expect(installKindLabel(null)).toBe("OBS Plugin");
  });
});

describe("resourceInstallTypeLabel", () => {
  it.each([
    ["native_plugin", "OBS plugin package"],
    ["script_file", "OBS Script"],
    ["external_installer", "Guided installer"],
    ["zip_extract", "Extracted bundle"],
    ["browser_source_bundle", "Browser source bundle"],
    ["dock_bundle", "Dock bundle"],
    ["theme_bundle", "OBS Theme"],
    ["manual_guide", "Guide-only resource"],
    ["constructor", "Guide-only resource"],
    [null, "Guide-only resource"],
  ])("%j is %s", (type, label) => {
    expect(resourceInstallTypeLabel(type)).toBe(label);
  });
});
