import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { APP_NAME, APP_VERSION } from "./appInfo";

describe("appInfo", () => {
  it("carries the version and product name of the desktop configuration", () => {
    const config = JSON.parse(readFileSync(resolve(__dirname, "../../../config/kestrova.json"), "utf8"));
    expect(APP_VERSION).toBe(config.version);
    expect(APP_NAME).toBe(config.productName);
  });
});
