import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The catalog's screenshot images ship with the page (public/screenshots).
const folder = `${resolve(__dirname, "../../public/screenshots")}/`;
const curatedCatalog = resolve(__dirname, "../../../catalog/curated.json");

const titles: Record<string, string | null> = {
  "move-transition-1.svg": "Move Transition",
  "move-transition-2.svg": "Scene motion preview",
  "multi-rtmp-1.svg": "Multiple RTMP Output",
  "multi-rtmp-2.svg": null,
  "scene-switcher-1.svg": "Macro editor",
  "scene-switcher-2.svg": "Advanced Scene Switcher",
  "streamfx-1.svg": "Advanced effects overview",
  "streamfx-2.svg": null,
  "tuna-1.svg": "Now playing overlay",
  "tuna-2.svg": "Audio source provider",
};

describe("screenshot images", () => {
  it("are exactly the ten mock-ups", () => {
    expect(readdirSync(folder).sort()).toEqual(Object.keys(titles).sort());
  });

  it.each(Object.entries(titles))("%s is a small 1600 × 900 SVG titled %j", (name, title) => {
    const source = readFileSync(`${folder}${name}`, "utf8");
    expect(source.length).toBeLessThan(1600);
    const document = new DOMParser().parseFromString(source, "image/svg+xml");
    expect(document.getElementsByTagName("parsererror")).toHaveLength(0);
    const svg = document.documentElement;
    expect(svg.getAttribute("viewBox")).toBe("0 0 1600 900");
    expect(svg.getAttribute("fill")).toBe("none");
    const texts = Array.from(svg.getElementsByTagName("text"));
    expect(texts.map((text) => text.textContent)).toEqual(title ? [title] : []);
    for (const text of texts) {
      expect(text.getAttribute("font-family")).toBe("Inter, Arial");
      expect(text.getAttribute("font-weight")).toBe("700");
      expect(text.getAttribute("fill")).toBe("#F8F7FB");
    }
  });

  it("cover every screenshot the curated catalog names", () => {
    const entries = JSON.parse(readFileSync(curatedCatalog, "utf8")) as Array<{ screenshots: string[] }>;
    const named = entries.flatMap((entry) => entry.screenshots);
    expect(named).toHaveLength(10);
    expect(named.map((path) => path.replace("/screenshots/", "")).sort()).toEqual(Object.keys(titles).sort());
  });
});
