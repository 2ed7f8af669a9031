import { describe, expect, it } from "vitest";
import { makeAppUpdateSnapshot } from "../test/fakeBridge";
import { isAppUpdatePutOff, isAppUpdateRequired, shouldShowAppUpdateDialog } from "./appUpdate";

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

describe("isAppUpdateRequired", () => {
  it.each([
    { status: "update-required", from: null, required: true },
    { status: "update-available", from: null, required: false },
    { status: "update-available", from: "update-required", required: false },
    { status: "downloading", from: "update-required", required: true },
    { status: "ready-to-restart", from: "update-required", required: true },
    { status: "downloading", from: "update-available", required: false },
    { status: "ready-to-restart", from: "update-available", required: false },
    { status: "downloading", from: null, required: false },
    { status: "failed", from: "update-required", required: false },
  ])("$status after a download from $from: $required", ({ status, from, required }) => {
    expect(isAppUpdateRequired(status, from)).toBe(required);
  });
});

describe("isAppUpdatePutOff", () => {
  const offered = makeAppUpdateSnapshot({ latestVersion: "1.2.0" });
  it.each([
    { name: "the put-off version", snapshot: offered, status: "update-available", dismissed: "1.2.0", putOff: true },
    { name: "a newer version than the put-off one", snapshot: offered, status: "update-available", dismissed: "1.1.9", putOff: false },
    { name: "nothing put off", snapshot: offered, status: "update-available", dismissed: null, putOff: false },
    { name: "a required update", snapshot: offered, status: "update-required", dismissed: "1.2.0", putOff: false },
    { name: "a download of it", snapshot: offered, status: "downloading", dismissed: "1.2.0", putOff: false },
    { name: "no snapshot", snapshot: null, status: "update-available", dismissed: "1.2.0", putOff: false },
  ])("$name: $putOff", ({ snapshot, status, dismissed, putOff }) => {
    expect(isAppUpdatePutOff(snapshot, status, dismissed)).toBe(putOff);
  });
});
