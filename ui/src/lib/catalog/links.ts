import type { PluginCatalogEntry } from "../types";

export const GITHUB_WEB_ORIGIN = "https://github.com";
const GITHUB_WEB_DOMAIN = "github.com";
const OBS_WEB_HOSTS = new Set(["obsproject.com", "www.obsproject.com"]);
const FORUM_RESOURCE_PATH = "/forum/resources/";

function isCodeHostUrl(url: string | null | undefined): url is string {
  return typeof url === "string" && url.toLowerCase().includes(GITHUB_WEB_DOMAIN);
}

/** The entry's repository page on the code host, or null. */
export function sourceRepositoryUrl(entry: PluginCatalogEntry): string | null {
  const repo = entry.githubRepo?.trim();
  if (repo) {
    return `${GITHUB_WEB_ORIGIN}/${repo}`;
  }
  const candidates = [entry.sourceUrl, entry.githubReleaseUrl, entry.homepageUrl, entry.manualInstallUrl];
  return candidates.find((url) => isCodeHostUrl(url) && !url.includes("/releases")) ?? null;
}

/** The entry's releases page on the code host, or null. */
export function releasesPageUrl(entry: PluginCatalogEntry): string | null {
  if (entry.githubReleaseUrl) {
    return entry.githubReleaseUrl;
  }
  const repository = sourceRepositoryUrl(entry);
  if (repository) {
    return `${repository.replace(/\/+$/, "")}/releases`;
  }
  const candidates = [entry.sourceUrl, entry.homepageUrl, entry.manualInstallUrl];
  return candidates.find((url) => isCodeHostUrl(url) && url.includes("/releases")) ?? null;
}

export function hasCodeHostSource(entry: PluginCatalogEntry): boolean {
  return sourceRepositoryUrl(entry) !== null || releasesPageUrl(entry) !== null;
}

/** Whether `url` is a resource page of the official OBS forum. */
export function isForumResourceUrl(url: string | null | undefined): boolean {
  if (!url) {
    return false;
  }
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return (
    (parsed.protocol === "http:" || parsed.protocol === "https:") &&
    OBS_WEB_HOSTS.has(parsed.hostname) &&
    parsed.pathname.toLowerCase().startsWith(FORUM_RESOURCE_PATH)
  );
}

export function hasForumResource(entry: PluginCatalogEntry): boolean {
  return [entry.manualInstallUrl, entry.officialObsUrl, entry.homepageUrl].some(isForumResourceUrl);
}
