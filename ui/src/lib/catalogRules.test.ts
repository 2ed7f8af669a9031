import { describe, expect, it } from "vitest";
import { CATALOG_SUBTITLE, PRODUCT_DISCLAIMER, PRODUCT_NAME, PRODUCT_TAGLINE } from "./catalogRules";

describe("product texts", () => {
  it.each([
    [PRODUCT_NAME, "Kestrova"],
    [PRODUCT_TAGLINE, "A third-party plugin installer and management tool for OBS Studio"],
    [CATALOG_SUBTITLE, "Install and manage OBS Studio plugins from official sources"],
    [PRODUCT_DISCLAIMER, "Kestrova is a third-party tool and is not affiliated with or endorsed by the OBS Project."],
  ])("%s", (text, expected) => {
    expect(text).toBe(expected);
  });
});
