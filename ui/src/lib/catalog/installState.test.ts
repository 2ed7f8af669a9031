import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import type { InstalledPluginRecord } from "../types";
import { installMethodLabel, installMethodOf, pluginState, themeFormat } from "./installState";

describe("install method", () => {
  it.each<[string, Partial<InstalledPluginRecord> | null, string | null, string]>([
    ["no record", null, null, "Not installed"],
    ["a stored method wins", { installMethod: "installer", managed: true }, "installer", "Installed using external installer"],
    ["an installer source", { sourceType: "external-installer", managed: false }, "installer", "Installed using external installer"],
    ["a managed record", { sourceType: "archive", managed: true }, "managed", "Installed by Kestrova"],
    ["an unmanaged record", { sourceType: "manual", managed: false }, "external", "Installed outside the app"],
    ["a stored external method", { installMethod: "external", managed: true }, "external", "Installed outside the app"],
  ])("%s", (_name, fields, method, label) => {
    const record = fields ? makeInstalledRecord(fields) : null;
    expect(installMethodOf(record)).toBe(method);
    expect(installMethodLabel(record)).toBe(label);
  });
});

describe("pluginState", () => {
  const entry = makeCatalogEntry({ version: "v2.1" });

  it.each<[string, Partial<InstalledPluginRecord> | null, string]>([
    ["nothing installed", null, "install"],
    ["installed outside the app", { managed: false, installedVersion: "1.0.0" }, "installed-externally"],
    ["an installer-based install counts as installed", { installMethod: "installer", installedVersion: "2.1.0" }, "installed"],
    ["an older managed install", { installedVersion: "2.0.9" }, "update-available"],
    ["an unversioned install", { installedVersion: "unknown" }, "update-available"],
    ["the same version", { installedVersion: "2.1.0" }, "installed"],
    ["a newer version", { installedVersion: "3.0.0" }, "installed"],
  ])("%s", (_name, fields, state) => {
    expect(pluginState(entry, fields ? makeInstalledRecord(fields) : null)).toBe(state);
  });
});

describe("themeFormat", () => {
  it.each([
    [["Yami/theme.OBT", "Yami.qss"], "modern"],
    [["Yami/variant.ovt"], "modern"],
    [["Yami.QSS", "Yami/icon.svg"], "legacy-qss"],
    [["Yami/readme.txt"], "unknown"],
    [[], "unknown"],
  ])("%j is %s", (installedFiles, format) => {
    expect(themeFormat(makeInstalledRecord({ installedFiles }))).toBe(format);
  });
});
