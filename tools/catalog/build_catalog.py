#!/usr/bin/env python3
"""Writes catalog/curated.json and catalog/imported.json.

The facts (repositories, release assets, forum resources, versions, dates)
come from the gathered catalog sources; every written text (descriptions,
taglines, notes, labels) and every editorial choice (categories of curated
entries, icons, colours, which release file each curated package offers)
comes from editorial.json beside this script. Rerun it whenever either
changes:

    tools/catalog/build_catalog.py <catalog sources folder> [<output folder>]

The output folder defaults to catalog/ of this repository. Both documents
hold every key of an entry in its declared order, absent values as null and
empty lists as [], with a 2-space indent and one newline at the end.
"""

import json
import re
import sys
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent

ENTRY_KEYS = [
    "id", "moduleName", "name", "tagline", "description", "longDescription", "author",
    "version", "supportedPlatforms", "supportedOBSVersions", "minOBSVersion", "maxOBSVersion",
    "category", "homepageUrl", "sourceUrl", "officialObsUrl", "githubUrl", "releaseUrl",
    "githubRepo", "githubReleaseUrl", "githubReleaseTag", "updatedAt", "resourceInstallType",
    "installType", "packageType", "fileType", "resourceType", "verifiedSource",
    "downloadCountRaw", "githubStars", "searchTags", "preferredAssetPatterns",
    "fallbackInstallType", "iconKey", "iconUrl", "screenshots", "installNotes", "verified",
    "featured", "guideOnly", "downloadButtonPresent", "manualInstallUrl", "managedExtractPath",
    "primaryEntryFiles", "installInstructions", "obsFollowupSteps", "setupActions",
    "statusNote", "lastUpdated", "downloadCount", "accentFrom", "accentTo", "installStrategy",
    "packages",
]
LIST_KEYS = {"supportedPlatforms", "searchTags", "preferredAssetPatterns", "screenshots",
             "installNotes", "primaryEntryFiles", "installInstructions", "obsFollowupSteps",
             "setupActions", "packages"}
PLATFORMS = ["windows", "macos", "linux"]
PLATFORM_LABELS = {"windows": "Windows", "macos": "macOS", "linux": "Linux"}
ICON_KEYS = {"motion", "automation", "broadcast", "music", "effects"}

# File kinds of curated packages by the end of the file name: the package's
# fileType, installType and the word of its id.
PACKAGE_KINDS = [
    (".tar.xz", "tar.xz", "archive", "archive"),
    (".zip", "zip", "archive", "archive"),
    (".exe", "exe", "external", "installer"),
    (".pkg", "pkg", "external", "installer"),
    (".deb", "deb", "external", "package"),
]


def fail(message):
    sys.exit("build_catalog: " + message)


def entry(values):
    missing = [k for k in ENTRY_KEYS if k not in values]
    extra = [k for k in values if k not in ENTRY_KEYS]
    if missing or extra:
        fail(f"entry {values.get('id')}: missing {missing}, unknown {extra}")
    return {k: values[k] for k in ENTRY_KEYS}


def check_text(where, text, low, high):
    if not low <= len(text) <= high:
        fail(f"{where}: {len(text)} characters, expected {low} to {high}: {text!r}")
    return text


def ordered_platforms(platforms):
    unknown = set(platforms) - set(PLATFORMS)
    if unknown:
        fail(f"unknown platforms {unknown}")
    return [p for p in PLATFORMS if p in platforms]


# --- layout ------------------------------------------------------------------------


def dump(value, indent, inline_short_lists):
    """2-space indented JSON. Lists of plain values stay on one line when
    inline_short_lists is set and the line stays short."""
    pad = "  " * indent
    inner = "  " * (indent + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        members = [f"{inner}{json.dumps(k, ensure_ascii=False)}: "
                   f"{dump(v, indent + 1, inline_short_lists)}" for k, v in value.items()]
        return "{\n" + ",\n".join(members) + "\n" + pad + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        if inline_short_lists and all(not isinstance(v, (dict, list)) for v in value):
            one_line = "[" + ", ".join(json.dumps(v, ensure_ascii=False) for v in value) + "]"
            if len(inner) + len(one_line) <= 100:
                return one_line
        items = [inner + dump(v, indent + 1, inline_short_lists) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    return json.dumps(value, ensure_ascii=False)


def write_document(path, entries, inline_short_lists):
    path.write_text(dump(entries, 0, inline_short_lists) + "\n", encoding="utf-8")


# --- curated -----------------------------------------------------------------------


def curated_entries(facts, editorial):
    out = []
    for fact in facts:
        cid = fact["id"]
        ed = editorial.get(cid)
        if ed is None:
            fail(f"no editorial texts for curated entry {cid}")
        repo = fact["githubRepo"]
        repo_page = "https://github.com/" + repo
        if fact["sourceUrl"] != repo_page:
            fail(f"{cid}: source URL is not the repository page")
        packages = []
        for p in ed["packages"]:
            platform = p["os"]
            if p["file"] not in fact["assets"][platform]:
                fail(f"{cid}: {p['file']} is not a published {platform} asset")
            kind = next((k for k in PACKAGE_KINDS if p["file"].endswith(k[0])), None)
            if kind is None:
                fail(f"{cid}: no package kind for {p['file']}")
            packages.append({
                "id": f"{ed['shortName']}-{platform}-{kind[3]}",
                "os": platform,
                "label": p["label"],
                "fileType": kind[1],
                "installType": kind[2],
                "downloadUrl": f"https://github.com/{repo}/releases/download/{fact['tag']}/{p['file']}",
                "recommended": p["recommended"],
                "notes": [p["note"]],
            })
        guide_only = not packages
        min_obs = fact["minObsVersion"]
        strategy = ed.get("installStrategy")
        if strategy is not None:
            strategy = {"kind": strategy["kind"],
                        "moduleNameAliases": strategy.get("moduleNameAliases", []),
                        "binaryNameHints": strategy.get("binaryNameHints", []),
                        "resourceDirHints": strategy.get("resourceDirHints", [])}
        homepage = fact["forumUrl"] if ed.get("homepageIsForumPage") else repo_page
        out.append(entry({
            "id": cid,
            "moduleName": fact["moduleName"],
            "name": fact["name"],
            "tagline": check_text(f"{cid} tagline", ed["tagline"], 40, 56),
            "description": check_text(f"{cid} description", ed["description"], 89, 113),
            "longDescription": check_text(f"{cid} longDescription", ed["longDescription"], 227, 293),
            "author": fact["author"]["declared"],
            "version": fact["version"],
            "supportedPlatforms": ordered_platforms(fact["platforms"]),
            "supportedOBSVersions": f"OBS {min_obs}+" if min_obs else ed["supportedOBSVersions"],
            "minOBSVersion": min_obs or "0.0.0",
            "maxOBSVersion": None,
            "category": ed["category"],
            "homepageUrl": homepage,
            "sourceUrl": repo_page,
            "officialObsUrl": None,
            "githubUrl": None,
            "releaseUrl": None,
            "githubRepo": repo,
            "githubReleaseUrl": repo_page + "/releases",
            "githubReleaseTag": None,
            "updatedAt": None,
            "resourceInstallType": None,
            "installType": None,
            "packageType": None,
            "fileType": None,
            "resourceType": None,
            "verifiedSource": None,
            "downloadCountRaw": None,
            "githubStars": None,
            "searchTags": [],
            "preferredAssetPatterns": ed["preferredAssetPatterns"],
            "fallbackInstallType": "archive",
            "iconKey": ed["iconKey"],
            "iconUrl": None,
            "screenshots": [f"/screenshots/{ed['shortName']}-1.svg",
                            f"/screenshots/{ed['shortName']}-2.svg"],
            "installNotes": ed["installNotes"],
            "verified": True,
            "featured": ed["featured"],
            "guideOnly": guide_only,
            "downloadButtonPresent": False,
            "manualInstallUrl": (f"https://github.com/{repo}/releases/tag/{fact['tag']}"
                                 if guide_only else None),
            "managedExtractPath": None,
            "primaryEntryFiles": [],
            "installInstructions": [],
            "obsFollowupSteps": [],
            "setupActions": [],
            "statusNote": ed.get("statusNote"),
            "lastUpdated": fact["releaseDate"] or "",
            "downloadCount": "",
            "accentFrom": ed["accent"][0],
            "accentTo": ed["accent"][1],
            "installStrategy": strategy,
            "packages": packages,
        }))
    return out


# --- imported ----------------------------------------------------------------------


def resource_id(url_name):
    """The resource page's address name, lower-cased, every run of other
    characters (percent escapes included) turned into one hyphen."""
    decoded = urllib.parse.unquote(url_name).lower()
    return re.sub(r"[^a-z0-9]+", "-", decoded).strip("-")


def forum_resource_number(url):
    m = re.search(r"\.(\d+)/?$", url)
    return int(m.group(1)) if m else None


def category_of(resource):
    """The forum section a source gave; otherwise the section the kind itself
    names; otherwise none (the catalog's default: no category)."""
    if resource["category"]:
        return resource["category"]
    return {"script": "Scripts", "theme": "Themes", "plugin": "Plugins", "tool": "Tools"}.get(
        resource["resourceKind"], "")


def install_type_of(category, kind):
    if category == "Scripts" or kind == "script":
        return "script_file"
    if kind == "browser_widget":
        return "browser_source_bundle"
    return "manual_guide"


def resource_type_of(resource, install_type):
    kind = resource["resourceKind"]
    # Native plugins that add a dock are plugins as far as installing goes;
    # a dock that is a web page is a tool unless it ships as a dock bundle.
    if kind == "dock_extension" and install_type != "dock_bundle":
        return "plugin" if resource["category"] == "Plugins" else "tool"
    return kind


# The last OBS Studio version a resource is for, where the facts say so: its
# sources say that obs-websocket is part of OBS Studio itself since version
# 28, so its forum releases (5.0.1 and older) are for OBS 27 and earlier.
MAXIMUM_OBS = {466: ("27.x", "Up to OBS 27")}


def minimum_obs(resource):
    """A minimum OBS version that a packager imposed is not the resource's own."""
    if any("depends obs-studio" in s for s in resource["sources"]):
        return None
    return resource["minObsVersion"]


def display_count(n):
    if n is None:
        return ""
    if n < 1000:
        return str(n)
    if n < 1_000_000:
        return f"{n / 1000:.1f}K"
    return f"{n / 1_000_000:.1f}M"


def platform_list(platforms):
    labels = [PLATFORM_LABELS[p] for p in platforms]
    return labels[0] if len(labels) == 1 else ", ".join(labels[:-1]) + " and " + labels[-1]


def long_description(desc, resource, name, platforms, version_known):
    parts = [desc]
    section = resource["category"]
    where = (f"the {section} section of the official OBS forum" if section
             else "the official OBS forum")
    by = f", published by {resource['author']}" if resource["author"] else ""
    parts.append(f"{name} is a resource of {where}{by}.")
    if version_known:
        listed = f" for {platform_list(platforms)}" if platforms else ""
        parts.append(f"The version recorded here is {resource['version']}{listed}.")
    elif platforms:
        parts.append(f"It is listed for {platform_list(platforms)}.")
    return check_text(f"resource {resource['resourceNumber']} longDescription",
                      " ".join(parts), 1, 900)


def install_notes(resource, min_obs, install_type, texts):
    notes = [texts["imported"], texts["officialPage"]]
    if resource["sourceUrl"]:
        notes.append(texts["sourceLink"])
    notes.append(texts["minimumObs"].format(min_obs) if min_obs else texts["noMinimumObs"])
    if len(notes) < 4:
        section = resource["category"]
        if not resource["platforms"]:
            notes.append(texts["noPlatforms"])
        elif section in ("Tools", "Scripts", "Themes"):
            notes.append(texts["section"].format(section))
        elif install_type == "browser_source_bundle":
            notes.append(texts["browserBundle"])
    return notes


def repository_name(resource):
    """The name of the resource's code-host repository, or None. A source
    link into a folder of a repository that holds several projects names the
    project by that folder."""
    folder = re.match(r"https://github\.com/[^/]+/[^/]+/tree/[^/]+/(?:[^/?#]+/)*([^/?#]+)/?$",
                      resource["sourceUrl"] or "")
    if folder:
        return folder.group(1)
    repo = resource["githubRepo"]
    if not repo and resource["sourceUrl"]:
        m = re.match(r"https://github\.com/[^/]+/([^/?#]+)", resource["sourceUrl"])
        repo = m and m.group(1)
    if not repo:
        return None
    name = repo.split("/")[-1]
    while name.endswith(".git"):
        name = name[:-4]
    return name or None


def name_variants(text):
    """The search terms the external-installation scan derives from a name."""
    low = text.strip().lower()
    slug = re.sub(r"[^a-z0-9]", "-", low).strip("-")
    return {v for v in (low, slug, slug.replace("-", "_"), slug.replace("-", "")) if len(v) > 3}


def finds_whole_token(path, term):
    at = path.find(term)
    while at != -1:
        end = at + len(term)
        if (at == 0 or path[at - 1] in "/_-. ") and (end == len(path) or path[end] in "/_-. "):
            return True
        at = path.find(term, at + 1)
    return False


def module_name_of(rid, resource, install_type):
    """The forum address name, unless it would not even find a bundle named
    after the project's repository (with or without "obs-"): then the
    repository's name, which is what projects name their plugin after.
    Scripts and bundles keep the address name, which names their folders."""
    repo = repository_name(resource)
    if install_type != "manual_guide" or not repo:
        return rid
    repo = repo.lower()
    bundles = [repo + ".plugin"] + ([repo[4:] + ".plugin"] if repo.startswith("obs-") else [])
    if any(finds_whole_token(b, t) for b in bundles for t in name_variants(rid)):
        return rid
    return repo


def imported_entries(resources, editorial, curated):
    texts = editorial["texts"]
    written = editorial["resources"]
    colours = editorial["accentPairs"]
    # A resource that a curated entry already presents is not listed twice.
    curated_numbers = {forum_resource_number(c["forumUrl"]) for c in curated}
    kept = [r for r in resources if r["resourceNumber"] not in curated_numbers]
    slugs = {}
    for r in kept:
        slugs.setdefault(resource_id(r["urlName"]), []).append(r["resourceNumber"])

    out = []
    for r in kept:
        number = r["resourceNumber"]
        ed = written.get(str(number))
        if ed is None:
            fail(f"no editorial texts for resource {number} ({r['title']})")
        slug = resource_id(r["urlName"])
        # Distinct resources sharing an address name keep their numbers apart.
        rid = f"{slug}-{number}" if len(slugs[slug]) > 1 else slug
        if not r["url"].endswith(f".{number}/"):
            fail(f"resource {number}: unexpected page address {r['url']}")
        category = category_of(r)
        install_type = install_type_of(category, r["resourceKind"])
        guide = install_type == "manual_guide"
        platforms = ordered_platforms(r["platforms"])
        min_obs = minimum_obs(r)
        maximum = MAXIMUM_OBS.get(number)
        if maximum and "built into OBS since version 28" not in r["summary"]:
            fail(f"resource {number}: the facts no longer say where its OBS range ends")
        desc = check_text(f"resource {number} description", ed["description"], 10, 100)
        if ed["iconKey"] not in ICON_KEYS:
            fail(f"resource {number}: unknown icon {ed['iconKey']}")
        setup, followups, extract, strategy = [], [], None, None
        if install_type == "script_file":
            extract = "obs-scripts/" + rid
            setup = [texts["attachScript"]]
            followups = [texts["scriptFollowup"]]
        elif install_type == "browser_source_bundle":
            extract = "managed-tools/" + rid
            setup = [texts["addBrowserSource"]]
            strategy = {"kind": "standalone-tool", "moduleNameAliases": [rid],
                        "binaryNameHints": [], "resourceDirHints": []}
        accent = colours[number % len(colours)]
        out.append(entry({
            "id": rid,
            "moduleName": module_name_of(rid, r, install_type),
            "name": r["title"],
            "tagline": desc,
            "description": desc,
            "longDescription": long_description(desc, r, r["title"], platforms,
                                                r["version"] is not None),
            "author": r["author"] or "",
            "version": r["version"] or "0.0.0",
            "supportedPlatforms": platforms,
            "supportedOBSVersions": (f"OBS {min_obs}+" if min_obs else
                                     maximum[1] if maximum else "See official resource page"),
            "minOBSVersion": min_obs or "0.0.0",
            "maxOBSVersion": maximum[0] if maximum else None,
            "category": category,
            "homepageUrl": r["url"],
            "sourceUrl": r["sourceUrl"],
            "officialObsUrl": None,
            "githubUrl": None,
            "releaseUrl": None,
            "githubRepo": None,
            "githubReleaseUrl": None,
            "githubReleaseTag": None,
            "updatedAt": None,
            "resourceInstallType": install_type,
            "installType": "guide" if guide else "archive",
            "packageType": "url",
            "fileType": None,
            "resourceType": resource_type_of(r, install_type),
            "verifiedSource": None,
            "downloadCountRaw": None,
            "githubStars": None,
            "searchTags": [],
            "preferredAssetPatterns": [],
            "fallbackInstallType": "guide" if guide else "archive",
            "iconKey": ed["iconKey"],
            "iconUrl": None,
            "screenshots": [],
            "installNotes": install_notes(r, min_obs, install_type, texts["notes"]),
            "verified": r["githubRepo"] is not None,
            "featured": False,
            "guideOnly": guide,
            "downloadButtonPresent": True,
            "manualInstallUrl": r["url"] + "download",
            "managedExtractPath": extract,
            "primaryEntryFiles": [],
            "installInstructions": [],
            "obsFollowupSteps": followups,
            "setupActions": setup,
            "statusNote": texts["statusNote"],
            "lastUpdated": r["lastUpdated"] or "",
            "downloadCount": display_count(r["downloadCount"]),
            "accentFrom": accent[0],
            "accentTo": accent[1],
            "installStrategy": strategy,
            "packages": [],
        }))
    unused = set(written) - {str(r["resourceNumber"]) for r in kept}
    if unused:
        fail(f"editorial texts for resources that are not listed: {sorted(unused)}")
    return out


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: build_catalog.py <catalog sources folder> [<output folder>]")
    sources = Path(sys.argv[1])
    out_dir = Path(sys.argv[2]) if len(sys.argv) == 3 else REPO / "catalog"
    editorial = json.loads((HERE / "editorial.json").read_text(encoding="utf-8"))
    curated_facts = json.loads((sources / "curated.json").read_text(encoding="utf-8"))
    resources = json.loads((sources / "forum-resources.json").read_text(encoding="utf-8"))

    curated = curated_entries(curated_facts, editorial["curated"])
    imported = imported_entries(resources, editorial["imported"], curated_facts)
    ids = [e["id"] for e in curated + imported]
    if len(ids) != len(set(ids)):
        fail("entry ids repeat: " + ", ".join(sorted({i for i in ids if ids.count(i) > 1})))
    out_dir.mkdir(parents=True, exist_ok=True)
    write_document(out_dir / "curated.json", curated, inline_short_lists=True)
    write_document(out_dir / "imported.json", imported, inline_short_lists=False)
    print(f"curated: {len(curated)} entries, imported: {len(imported)} entries")


if __name__ == "__main__":
    main()
