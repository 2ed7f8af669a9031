import { describe, expect, it } from "vitest";
import { joinPath, shortenMiddle, toFileUrl } from "./paths";

describe("joinPath", () => {
  it.each<[string, string[], string]>([
    ["/Users/a/plugins/", ["move/", "bin"], "/Users/a/plugins/move/bin"],
    ["/Users/a/plugins", ["/move//data\\locale/"], "/Users/a/plugins/move/data/locale"],
    ["C:\\OBS\\plugins\\", ["move", "bin/64bit"], "C:\\OBS\\plugins\\move\\bin\\64bit"],
    ["/base", ["", "//", "x"], "/base/x"],
    ["/", ["tools"], "/tools"],
    ["", ["a", "b"], "a/b"],
    ["/base", [], "/base"],
  ])("%j + %j", (base, segments, expected) => {
    expect(joinPath(base, ...segments)).toBe(expected);
  });
});

describe("toFileUrl", () => {
  it.each([
    ["/Users/a/My Scripts/timer.lua", "file:///Users/a/My%20Scripts/timer.lua"],
    ["C:\\OBS\\scripts\\clock.lua", "file:///C:/OBS/scripts/clock.lua"],
    ["/Users/a/ünïcode/page.html", "file:///Users/a/%C3%BCn%C3%AFcode/page.html"],
    ["/Users/a/50%/a&b=c.html", "file:///Users/a/50%25/a&b=c.html"],
    ["/Users/a/#1?/page.html", "file:///Users/a/%231%3F/page.html"],
  ])("%s", (path, url) => {
    expect(toFileUrl(path)).toBe(url);
  });
});

describe("shortenMiddle", () => {
  const letters = (count: number, from = 0) =>
    Array.from({ length: count }, (_, index) => String.fromCharCode(97 + ((from + index) % 26))).join("");

  it("shortens a 100-character path to 35 + … + 36", () => {
    const text = letters(100);
    const short = shortenMiddle(text);
    expect(short).toHaveLength(72);
    expect(short).toBe(`${text.slice(0, 35)}…${text.slice(-36)}`);
  });

  it.each([
    ["exactly at the limit", letters(72), 72, letters(72)],
    ["below the limit", "short", 72, "short"],
    ["small limits keep 18 characters each side", letters(60), 20, `${letters(18)}…${letters(18, 42)}`],
    ["a small limit that would not shorten", letters(30), 20, letters(30)],
  ])("%s", (_name, text, max, expected) => {
    expect(shortenMiddle(text, max)).toBe(expected);
  });

  it("never splits a character made of two code units", () => {
    const text = "😀".repeat(80);
    expect(Array.from(shortenMiddle(text))).toHaveLength(72);
  });
});
