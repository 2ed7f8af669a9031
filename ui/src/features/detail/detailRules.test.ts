import { describe, expect, it } from "vitest";
import type { GitHubReleaseInfo } from "../../lib/types";
import { makeCatalogEntry, makePackage } from "../../test/catalogFixtures";
import { authorPageUrl, chosenAsset, detailFacts, isManualOverride, sourcePageLink } from "./detailRules";

describe("links", () => {
  it.each([
    [{ sourceUrl: "https://s.test", manualInstallUrl: "https://m.test", homepageUrl: "https://h.test" }, "https://s.test"],
    [{ sourceUrl: "", manualInstallUrl: "https://m.test", homepageUrl: "https://h.test" }, "https://m.test"],
    [{ githubRepo: "owner/repo", homepageUrl: "https://h.test" }, "https://github.com/owner/repo/releases"],
    [{ homepageUrl: "https://h.test" }, "https://h.test"],
    [{ homepageUrl: "" }, null],
  ])("source page of %j is %s", (overrides, link) => {
    expect(sourcePageLink(makeCatalogEntry(overrides))).toBe(link);
  });

  it.each([
    [{ githubRepo: "owner/repo", homepageUrl: "https://h.test" }, "https://github.com/owner"],
    [{ githubRepo: null, homepageUrl: "https://h.test" }, "https://h.test"],
    [{ githubRepo: null, homepageUrl: "" }, null],
  ])("author page of %j is %s", (overrides, link) => {
    expect(authorPageUrl(makeCatalogEntry(overrides))).toBe(link);
  });
});

describe("chosen asset", () => {
  const asset = (name: string) => ({
    name,
    downloadUrl: `https://d.test/${name}`,
    label: name,
    fileType: "zip",
    installType: "archive" as const,
    score: 1,
    reason: "",
  });
  const release = { selectedAsset: asset("best.zip"), alternativeAssets: [asset("other.zip")] } as GitHubReleaseInfo;

  it.each([
    [null, "best.zip", false],
    ["other.zip", "other.zip", true],
    ["best.zip", "best.zip", false],
    ["gone.zip", "best.zip", false],
  ])("picking %s uses %s (override %s)", (picked, used, override) => {
    expect(chosenAsset(release, picked)?.name).toBe(used);
    expect(isManualOverride(release, picked)).toBe(override);
  });

  it("has no asset without a release", () => {
    expect(chosenAsset(null, "x")).toBeNull();
    expect(isManualOverride(null, "x")).toBe(false);
  });
});

describe("detailFacts while the release is looked up", () => {
  const strategy = { kind: null, moduleNameAliases: [], binaryNameHints: [], resourceDirHints: [] };
  it.each([
    ["code host only", {}, true],
    ["with a default package", { packages: [makePackage({ os: "macos" })] }, false],
    ["with a package for another platform only", { packages: [makePackage({ os: "windows" })] }, true],
    ["with an install strategy", { installStrategy: strategy }, false],
  ])("%s: checking %s", (_name, overrides, checking) => {
    const entry = makeCatalogEntry({ githubRepo: "owner/repo", ...overrides });
    const facts = detailFacts(entry, null, "macos", null, null, true);
    expect(facts.checking).toBe(checking);
    expect(facts.actionable).toBe(!checking && facts.readiness.canInstall);
  });
});
