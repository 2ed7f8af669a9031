import { describe, expect, it } from "vitest";
import { makeBootstrapPayload } from "../test/fakeBridge";
import { makeCatalogEntry, makeInstalledRecord } from "../test/catalogFixtures";
import { updatesCount } from "./navigation";

describe("updatesCount", () => {
  it("counts app-owned installs older than the catalog, not those found outside the app", () => {
    const plugins = ["a", "b", "c", "d", "e"].map((id) => makeCatalogEntry({ id, version: "2.0.0" }));
    const bootstrap = makeBootstrapPayload({
      plugins,
      installedPlugins: [
        makeInstalledRecord({ pluginId: "a", installedVersion: "1.0.0" }),
        makeInstalledRecord({ pluginId: "b", installedVersion: "1.0.0", installMethod: "installer" }),
        makeInstalledRecord({ pluginId: "c", installedVersion: "1.0.0", managed: false }),
        makeInstalledRecord({ pluginId: "d", installedVersion: "2.0.0" }),
        makeInstalledRecord({ pluginId: "orphan", installedVersion: "0.1.0" }),
      ],
    });
    expect(updatesCount(bootstrap)).toBe(2);
    expect(updatesCount(null)).toBe(0);
  });
});
