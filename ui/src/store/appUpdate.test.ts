import { describe, expect, it } from "vitest";
import { makeAppUpdateSnapshot } from "../test/fakeBridge";
import { shouldShowAppUpdateDialog } from "./appUpdate";

describe("shouldShowAppUpdateDialog", () => {
  const noUrls = { latestVersion: null, manualFallbackUrl: null, selectedAssetUrl: null };
  const cases: Array<{ name: string; snapshot: ReturnType<typeof makeAppUpdateSnapshot> | null; status: string; shown: boolean }> = [
    { name: "no snapshot", snapshot: null, status: "update-available", shown: false },
    ...["update-available", "update-required", "downloading", "ready-to-restart"].map((status) => ({
      name: status,
      snapshot: makeAppUpdateSnapshot(),
      status,
      shown: true,
    })),
    ...["no-update", "disabled", "idle", "checking"].map((status) => ({
      name: status,
      snapshot: makeAppUpdateSnapshot({ latestVersion: "2.0.0" }),
      status,
      shown: false,
    })),
    { name: "failed with a latest version", snapshot: makeAppUpdateSnapshot({ ...noUrls, latestVersion: "2.0.0", status: "update-available" }), status: "failed", shown: true },
    { name: "failed with a manual fallback", snapshot: makeAppUpdateSnapshot({ ...noUrls, manualFallbackUrl: "https://x/y.dmg", status: "x" }), status: "failed", shown: true },
    { name: "failed with a selected asset", snapshot: makeAppUpdateSnapshot({ ...noUrls, selectedAssetUrl: "https://x/y.tar.gz", status: "x" }), status: "failed", shown: true },
    { name: "failed snapshot without anything else", snapshot: makeAppUpdateSnapshot({ ...noUrls, status: "failed" }), status: "failed", shown: true },
    { name: "failed status, snapshot with nothing to offer", snapshot: makeAppUpdateSnapshot({ ...noUrls, status: "no-update" }), status: "failed", shown: false },
  ];

  it.each(cases)("$name", ({ snapshot, status, shown }) => {
    expect(shouldShowAppUpdateDialog(snapshot, status)).toBe(shown);
  });
});
