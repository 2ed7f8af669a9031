import { describe, expect, it } from "vitest";
import { makeCatalogEntry } from "../../test/catalogFixtures";
import type { PluginCatalogEntry } from "../types";
import {
  hasCodeHostSource,
  hasForumResource,
  isForumResourceUrl,
  releasesPageUrl,
  sourceRepositoryUrl,
} from "./links";

const repoUrl = "https://github.com/someone/obs-tool";

describe("code-host links", () => {
  it.each<[string, Partial<PluginCatalogEntry>, string | null, string | null]>([
    [
      "a repository name",
      { githubRepo: "someone/obs-tool", sourceUrl: "https://github.com/other/thing" },
      repoUrl,
      `${repoUrl}/releases`,
    ],
    [
      "a blank repository name is unset",
      { githubRepo: "  ", sourceUrl: repoUrl },
      repoUrl,
      `${repoUrl}/releases`,
    ],
    [
      "a releases URL wins for the releases page",
      { githubRepo: "someone/obs-tool", githubReleaseUrl: `${repoUrl}/releases/tag/v2` },
      repoUrl,
      `${repoUrl}/releases/tag/v2`,
    ],
    [
      "the first code-host URL outside releases, trailing slash dropped for releases",
      { sourceUrl: "https://example.invalid/src", homepageUrl: `${repoUrl}/`, manualInstallUrl: "https://github.com/x/y" },
      `${repoUrl}/`,
      `${repoUrl}/releases`,
    ],
    [
      "only a releases link on the home page",
      { homepageUrl: `${repoUrl}/releases/latest` },
      null,
      `${repoUrl}/releases/latest`,
    ],
    [
      "the release URL is skipped as a source when it holds /releases",
      { githubReleaseUrl: `${repoUrl}/releases`, manualInstallUrl: "https://GitHub.com/someone/obs-tool" },
      "https://GitHub.com/someone/obs-tool",
      `${repoUrl}/releases`,
    ],
    ["no code host", { homepageUrl: "https://obsproject.com/forum/resources/x.1/" }, null, null],
  ])("%s", (_name, fields, source, releases) => {
    const entry = makeCatalogEntry(fields);
    expect(sourceRepositoryUrl(entry)).toBe(source);
    expect(releasesPageUrl(entry)).toBe(releases);
    expect(hasCodeHostSource(entry)).toBe(source !== null || releases !== null);
  });
});

describe("forum resources", () => {
  it.each([
    ["https://obsproject.com/forum/resources/move.913/", true],
    ["http://obsproject.com/Forum/Resources/move.913/", true],
    ["https://www.obsproject.com/forum/resources/move.913/", true],
    ["https://obsproject.com/forum/threads/move.1/", false],
    ["https://obsproject.com/forum/resources", false],
    ["ftp://obsproject.com/forum/resources/x/", false],
    ["https://obsproject.com.example.invalid/forum/resources/x/", false],
    ["https://example.invalid/?u=obsproject.com/forum/resources/", false],
    ["not a url", false],
    ["", false],
  ])("%j → %s", (url, expected) => {
    expect(isForumResourceUrl(url)).toBe(expected);
  });

  it.each<[Partial<PluginCatalogEntry>, boolean]>([
    [{ manualInstallUrl: "https://obsproject.com/forum/resources/a.1/" }, true],
    [{ officialObsUrl: "https://obsproject.com/forum/resources/a.1/" }, true],
    [{ homepageUrl: "https://obsproject.com/forum/resources/a.1/" }, true],
    [{ sourceUrl: "https://obsproject.com/forum/resources/a.1/" }, false],
  ])("hasForumResource %j → %s", (fields, expected) => {
    expect(hasForumResource(makeCatalogEntry(fields))).toBe(expected);
  });
});
