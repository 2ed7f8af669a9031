import { describe, expect, it } from "vitest";
import { makeCatalogEntry, makeInstalledRecord } from "../../test/catalogFixtures";
import { defaultSettings, makeBootstrapPayload, makeDetection } from "../../test/fakeBridge";
import {
  healthVerdict,
  initialLogLines,
  integrityChecks,
  issueCount,
  logTime,
  missingFilesCount,
  outOfRangePairs,
  relativeScanTime,
  runFindings,
} from "./diagnosticsRules";
import type { BootstrapPayload, ObsDetectionState, PluginCatalogEntry } from "../../lib/types";

function bootstrapWith(
  options: {
    detection?: Partial<ObsDetectionState>;
    entries?: PluginCatalogEntry[];
    records?: BootstrapPayload["installedPlugins"];
    obsPath?: string | null;
  } = {},
): BootstrapPayload {
  return makeBootstrapPayload({
    settings: { ...defaultSettings, obsPath: options.obsPath === undefined ? "/Applications/OBS.app" : options.obsPath },
    obsDetection: makeDetection({ obsVersion: "30.1.0", isValid: true, isSupported: true, ...options.detection }),
    plugins: options.entries ?? [],
    installedPlugins: options.records ?? [],
  });
}

const ranged = (id: string, minOBSVersion: string, maxOBSVersion: string | null = null) =>
  makeCatalogEntry({ id, name: `Plugin ${id}`, minOBSVersion, maxOBSVersion });

describe("out-of-range list", () => {
  it.each([
    { name: "minimum above the OBS version", entry: ranged("p", "31.0.0"), out: true },
    { name: "minimum below", entry: ranged("p", "29.0.0"), out: false },
    { name: "maximum below the OBS version", entry: ranged("p", "28.0.0", "30.0.0"), out: true },
    { name: "maximum above", entry: ranged("p", "28.0.0", "31.0.0"), out: false },
    // A maximum counts without a minimum too.
    { name: "minimum 0.0.0 with a low maximum", entry: ranged("p", "0.0.0", "1.0.0"), out: true },
    { name: "no minimum with a low maximum", entry: ranged("p", "", "1.0.0"), out: true },
    { name: "no minimum with a higher maximum", entry: ranged("p", "0.0.0", "30.1.0"), out: false },
    { name: "a major-version maximum below", entry: ranged("p", "0.0.0", "27.x"), out: true },
    { name: "a major-version maximum of the same major", entry: ranged("p", "0.0.0", "30.x"), out: false },
    { name: "a minor-version maximum below", entry: ranged("p", "0.0.0", "30.0.x"), out: true },
  ])("$name → $out", ({ entry, out }) => {
    const bootstrap = bootstrapWith({ entries: [entry], records: [makeInstalledRecord({ pluginId: "p" })] });
    expect(outOfRangePairs(bootstrap).length).toBe(out ? 1 : 0);
  });

  it("is empty without a detected OBS version and skips records outside the catalog", () => {
    const records = [makeInstalledRecord({ pluginId: "p" }), makeInstalledRecord({ pluginId: "gone" })];
    expect(outOfRangePairs(bootstrapWith({ entries: [ranged("p", "99.0.0")], records, detection: { obsVersion: null } }))).toEqual([]);
    expect(outOfRangePairs(bootstrapWith({ entries: [ranged("p", "99.0.0")], records })).map((pair) => pair.entry.id)).toEqual(["p"]);
  });
});

describe("health verdict", () => {
  const missing = makeInstalledRecord({ pluginId: "gone", verificationStatus: "missing-files" });

  it.each([
    { name: "all good", options: {}, issues: 0, label: "Healthy", text: "No issues detected", tone: "success" },
    {
      name: "one record with missing files (outside the catalog too)",
      options: { records: [missing] },
      issues: 1,
      label: "At Risk",
      text: "1 issue requires attention",
      tone: "warning",
    },
    {
      name: "invalid and unsupported, no version",
      options: { detection: { isValid: false, isSupported: false, obsVersion: null }, entries: [ranged("p", "99.0.0")], records: [makeInstalledRecord({ pluginId: "p" })] },
      issues: 2,
      label: "Needs Attention",
      text: "2 issues require attention",
      tone: "danger",
    },
    {
      name: "unsupported plus an out-of-range install plus missing files",
      options: {
        detection: { isSupported: false },
        entries: [ranged("p", "99.0.0")],
        records: [makeInstalledRecord({ pluginId: "p" }), missing],
      },
      issues: 3,
      label: "Needs Attention",
      text: "3 issues require attention",
      tone: "danger",
    },
  ])("$name", ({ options, issues, label, text, tone }) => {
    const bootstrap = bootstrapWith(options);
    expect(issueCount(bootstrap)).toBe(issues);
    expect(healthVerdict(issues)).toEqual({ label, text, tone });
  });
});

describe("integrity checks", () => {
  it("all pass on a healthy install", () => {
    const checks = integrityChecks(bootstrapWith());
    expect(checks.map((check) => [check.id, check.status, check.summary])).toEqual([
      ["obs-installation", "passed", "/Applications/OBS.app"],
      ["plugin-compatibility", "passed", "Managed plugins are within the detected OBS compatibility range."],
      ["missing-dependencies", "passed", "Core OBS runtime files required for managed installs are present."],
      ["broken-plugins", "passed", "No managed plugin file integrity issues were found in the current session."],
    ]);
  });

  it("name the fix of each failure", () => {
    const bootstrap = bootstrapWith({
      obsPath: null,
      detection: { isValid: false },
      entries: [ranged("p", "99.0.0"), ranged("q", "99.0.0")],
      records: [
        makeInstalledRecord({ pluginId: "p", installedVersion: "1.2.0", verificationStatus: "missing-files" }),
        makeInstalledRecord({ pluginId: "q", verificationStatus: "missing-files" }),
      ],
    });
    const checks = integrityChecks(bootstrap);
    expect(checks.map((check) => [check.status, check.summary, check.actionLabel, check.actionRoute])).toEqual([
      ["actionable", "OBS Studio is not configured on this device yet.", "Fix Issue", "/settings"],
      [
        "actionable",
        "Plugin p v1.2.0 is outside the recommended OBS range for 30.1.0.",
        "Fix Issue",
        "/plugin/p",
      ],
      ["warning", "Dependency checks are limited until OBS Studio is configured.", undefined, undefined],
      ["actionable", "2 managed installs are missing tracked files and may need repair.", "Retry", "/installed"],
    ]);
  });

  it("uses the singular for one broken install", () => {
    const bootstrap = bootstrapWith({ records: [makeInstalledRecord({ verificationStatus: "missing-files" })] });
    expect(integrityChecks(bootstrap)[3].summary).toBe("1 managed install are missing tracked files and may need repair.");
  });
});

describe("diagnostic log", () => {
  const now = new Date(2026, 0, 5, 9, 4, 58);

  it("seeds six lines one second apart", () => {
    const lines = initialLogLines(bootstrapWith(), now);
    expect(lines.map((line) => [line.level, line.message])).toEqual([
      ["info", "Initializing system diagnostic scan..."],
      ["info", "Scanning OBS path: /Applications/OBS.app"],
      ["success", "OBS installation validated."],
      ["success", "Managed plugin compatibility checks passed."],
      ["success", "No managed plugins are missing tracked files."],
      ["info", "Diagnostic summary generated for macOS."],
    ]);
    expect(lines[0].id).toBe("info-0-Initializing system diagnostic scan...");
    expect(lines[5].id).toBe("info-5-Diagnostic summary generated for macOS.");
    expect(lines.map((line) => line.timestamp)).toEqual(
      [0, 1, 2, 3, 4, 5].map((offset) => logTime(new Date(now.getTime() + offset * 1000))),
    );
  });

  it("reports the failures it finds", () => {
    const bootstrap = bootstrapWith({
      obsPath: null,
      detection: { isValid: false, message: "" },
      entries: [ranged("p", "99.0.0"), ranged("q", "99.0.0")],
      records: [makeInstalledRecord({ pluginId: "p" }), makeInstalledRecord({ pluginId: "q", verificationStatus: "missing-files" })],
    });
    expect(initialLogLines(bootstrap, now).slice(1, 5).map((line) => [line.level, line.message])).toEqual([
      ["warning", "OBS path is not configured yet."],
      ["error", "OBS validation failed."],
      ["warning", "Plugin p, Plugin q require version review against the current OBS build."],
      ["warning", "1 managed installation reported missing tracked files."],
    ]);
    const one = bootstrapWith({ entries: [ranged("p", "99.0.0")], records: [makeInstalledRecord({ pluginId: "p" })] });
    expect(initialLogLines(one, now)[3].message).toBe("Plugin p requires version review against the current OBS build.");
  });

  it("log times are two-digit 24-hour clock times", () => {
    expect(logTime(new Date(2026, 0, 5, 0, 4, 8), "en-US")).toBe("00:04:08");
    expect(logTime(new Date(2026, 0, 5, 21, 30, 0), "en-US")).toBe("21:30:00");
  });

  it("run findings follow the reloaded state", () => {
    expect(runFindings(bootstrapWith())).toEqual([
      { level: "success", message: "OBS install path validated." },
      { level: "success", message: "Managed install verification completed without file loss." },
    ]);
    const broken = bootstrapWith({
      detection: { isValid: false, message: "" },
      records: [
        makeInstalledRecord({ pluginId: "a", verificationStatus: "missing-files" }),
        makeInstalledRecord({ pluginId: "b", verificationStatus: "missing-files" }),
      ],
    });
    expect(missingFilesCount(broken)).toBe(2);
    expect(runFindings(broken)).toEqual([
      { level: "warning", message: "OBS validation still needs review." },
      { level: "warning", message: "2 managed installations still require file repair." },
    ]);
  });
});

describe("relativeScanTime", () => {
  const now = new Date("2026-01-05T12:00:00Z");
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  const minute = 60_000;

  it.each([
    { name: "never", value: null, text: "Not yet run" },
    { name: "20 seconds ago", value: ago(20_000), text: "Just now" },
    { name: "5 minutes ago", value: ago(5 * minute), text: "5 minutes ago" },
    { name: "1 minute ago", value: ago(minute), text: "1 minute ago" },
    { name: "2 minutes ahead", value: ago(-2 * minute), text: "in 2 minutes" },
    { name: "3 hours ago", value: ago(180 * minute), text: "3 hours ago" },
    { name: "1 hour ago", value: ago(70 * minute), text: "1 hour ago" },
    { name: "2 days ago", value: ago(48 * 60 * minute), text: "2 days ago" },
    { name: "one day ago reads yesterday", value: ago(24 * 60 * minute), text: "yesterday" },
  ])("$name → $text", ({ value, text }) => {
    expect(relativeScanTime(value, now, "en-US")).toBe(text);
  });
});
