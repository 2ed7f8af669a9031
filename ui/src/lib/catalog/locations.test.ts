import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import type { InstalledPluginRecord, PluginCatalogEntry } from "../types";
import {
  installLocations,
  pluginRootFolder,
  primaryEntryLocations,
  primaryInstallLocation,
  type InstallLocation,
} from "./locations";

const base = "/Users/a/Library/Application Support/obs-studio/plugins";
const plugin = makeCatalogEntry({ moduleName: "move-transition" });

type Row = Pick<InstallLocation, "id" | "label" | "path" | "openLabel" | "description" | "isPrimary">;

function locate(entry: PluginCatalogEntry | null, fields: Partial<InstalledPluginRecord>): Row[] {
  return installLocations(entry, makeInstalledRecord({ installLocation: base, ...fields }));
}

const binRow: Row = {
  id: "plugin-binary-path",
  label: "Plugin binary path",
  path: `${base}/move-transition/bin`,
  openLabel: "Open Plugin Folder",
  description: "OBS loads the plugin binaries from this folder.",
  isPrimary: true,
};
const dataRow: Row = {
  id: "plugin-data-path",
  label: "Data path",
  path: `${base}/move-transition/data`,
  openLabel: "Open Data Folder",
  description: "Plugin resources and support files are installed here.",
  isPrimary: false,
};
const installPath = (description: string, path = base): Row => ({
  id: "install-path",
  label: "Install path",
  path,
  openLabel: "Open Install Folder",
  description,
  isPrimary: true,
});
const tracked = installPath("This is the tracked install location for the resource.");

describe("installLocations", () => {
  it.each<[string, PluginCatalogEntry | null, Partial<InstalledPluginRecord>, Row[]]>([
    [
      "a modern theme",
      makeCatalogEntry({ resourceType: "theme" }),
      { installedFiles: ["Yami.ovt", "Yami.qss"], sourceType: "archive" },
      [
        {
          id: "theme-path",
          label: "Theme path",
          path: base,
          openLabel: "Open Theme Folder",
          description: "Installed as an OBS theme in your OBS themes directory.",
          isPrimary: true,
        },
      ],
    ],
    [
      "a legacy theme",
      makeCatalogEntry({ resourceInstallType: "theme_bundle" }),
      { installedFiles: ["Old.qss"] },
      [
        {
          id: "theme-path",
          label: "Theme path",
          path: base,
          openLabel: "Open Theme Folder",
          description:
            "Installed as an OBS theme in your OBS themes directory. This package only includes a legacy .qss theme file.",
          isPrimary: true,
        },
      ],
    ],
    [
      "a script",
      null,
      { sourceType: "script", installedFiles: ["timer.lua"] },
      [
        {
          id: "scripts-path",
          label: "Scripts path",
          path: base,
          openLabel: "Open Scripts Folder",
          description: "Installed into your OBS scripts directory.",
          isPrimary: true,
        },
      ],
    ],
    [
      "a standalone tool",
      plugin,
      { sourceType: "standalone-tool" },
      [
        {
          id: "managed-tools-path",
          label: "Managed tools path",
          path: base,
          openLabel: "Open Tool Folder",
          description: "Managed by Kestrova in the desktop tools library.",
          isPrimary: true,
        },
      ],
    ],
    [
      "binaries and data of one root",
      plugin,
      {
        installedFiles: [
          "move-transition/bin/move-transition.so",
          "move-transition/data/locale/en-US.ini",
          "move-transition/data/effect.hlsl",
        ],
      },
      [binRow, dataRow],
    ],
    [
      "binaries, data and another subfolder",
      plugin,
      {
        installedFiles: [
          "move-transition/bin/move-transition.so",
          "move-transition/data/effect.hlsl",
          "move-transition/docs/readme.txt",
        ],
      },
      [
        binRow,
        dataRow,
        {
          id: "plugin-install-path",
          label: "Plugin root path",
          path: `${base}/move-transition`,
          openLabel: "Open Install Folder",
          description: "The managed plugin bundle lives under this root.",
          isPrimary: false,
        },
      ],
    ],
    [
      "a bundle without binaries",
      plugin,
      { installedFiles: ["move-transition.plugin/Contents/Info.plist"] },
      [
        {
          id: "plugin-install-path",
          label: "Install path",
          path: `${base}/move-transition.plugin`,
          openLabel: "Open Install Folder",
          description: "Installed into your OBS plugin directory.",
          isPrimary: true,
        },
      ],
    ],
    [
      "an archive without an entry",
      null,
      { installedFiles: ["move-transition/bin/x.so"] },
      [tracked],
    ],
    ["an archive without tracked files", plugin, { installedFiles: [] }, [tracked]],
    [
      "an external installer",
      plugin,
      { sourceType: "external-installer" },
      [
        installPath(
          "This install was completed outside Kestrova. This is the tracked folder for the installed resource.",
        ),
      ],
    ],
    ["a manual install", plugin, { sourceType: "manual", installedFiles: ["move-transition/bin/x.so"] }, [tracked]],
  ])("%s", (_name, entry, fields, expected) => {
    expect(locate(entry, fields)).toEqual(expected);
  });

  it("joins with the location's own separator", () => {
    const rows = locate(plugin, {
      installLocation: "C:\\OBS\\plugins\\",
      installedFiles: ["move-transition\\bin\\64bit\\move.dll", "move-transition\\data\\locale\\en.ini"],
    });
    expect(rows.map((row) => row.path)).toEqual([
      "C:\\OBS\\plugins\\move-transition\\bin",
      "C:\\OBS\\plugins\\move-transition\\data",
    ]);
  });

  it("has nothing for a record without a location", () => {
    const record = makeInstalledRecord({ installLocation: "", installedFiles: ["a/bin/b.so"] });
    expect(installLocations(plugin, record)).toEqual([]);
    expect(primaryInstallLocation(plugin, record)).toBeNull();
    expect(installLocations(plugin, null)).toEqual([]);
  });

  it("primaryInstallLocation takes the first primary record", () => {
    const record = makeInstalledRecord({
      installLocation: base,
      installedFiles: ["move-transition/data/x.ini", "move-transition/bin/x.so"],
    });
    expect(primaryInstallLocation(plugin, record)?.id).toBe("plugin-binary-path");
  });
});

describe("pluginRootFolder", () => {
  const aliased = makeCatalogEntry({
    moduleName: " ",
    installStrategy: { kind: null, moduleNameAliases: [" Obs-Tuna "], binaryNameHints: [], resourceDirHints: [] },
  });

  it.each<[string, PluginCatalogEntry, string[], string | null]>([
    ["a module-named folder written as found", aliased, ["/readme.txt", "\\OBS-TUNA\\x.so"], "OBS-TUNA"],
    ["a folder with a bin folder", plugin, ["other/readme.txt", "shader/bin/x.so"], "shader"],
    ["a folder with a data folder", plugin, ["a.txt", "fx/data/x.png"], "fx"],
    ["the first file's folder otherwise", plugin, ["", "lib/x.so", "share/y"], "lib"],
    ["no files", plugin, [], null],
  ])("%s", (_name, entry, files, expected) => {
    expect(pluginRootFolder(entry, files)).toBe(expected);
  });
});

describe("primaryEntryLocations", () => {
  const entry = makeCatalogEntry({
    primaryEntryFiles: [
      { role: "script", label: "Timer script", relativePath: "\\timer\\\\timer.lua" },
      { role: "page", label: "Overlay page", relativePath: "timer/My Page.html" },
    ],
  });

  it("resolves each entry file against the install location", () => {
    const record = makeInstalledRecord({ installLocation: "/Users/a/obs-scripts//" });
    expect(primaryEntryLocations(entry, record)).toEqual([
      {
        role: "script",
        label: "Timer script",
        relativePath: "\\timer\\\\timer.lua",
        absolutePath: "/Users/a/obs-scripts/timer/timer.lua",
        fileUrl: "file:///Users/a/obs-scripts/timer/timer.lua",
      },
      {
        role: "page",
        label: "Overlay page",
        relativePath: "timer/My Page.html",
        absolutePath: "/Users/a/obs-scripts/timer/My Page.html",
        fileUrl: "file:///Users/a/obs-scripts/timer/My%20Page.html",
      },
    ]);
  });

  it.each([
    ["no entry files", makeCatalogEntry(), makeInstalledRecord()],
    ["no location", entry, makeInstalledRecord({ installLocation: "" })],
    ["no record", entry, null],
  ])("is empty with %s", (_name, candidate, record) => {
    expect(primaryEntryLocations(candidate, record)).toEqual([]);
  });
});
