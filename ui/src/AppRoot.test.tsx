import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { AppRoot } from "./AppRoot";
import { deferred, installFakeBridge, makeBootstrapPayload } from "./test/fakeBridge";
import type { BootstrapPayload } from "./lib/types";

function bridgeWithPendingBootstrap() {
  const bridge = installFakeBridge();
  const pending = deferred<BootstrapPayload>();
  bridge.invoke.mockImplementation((command) =>
    command === "bootstrap" ? pending.promise : Promise.reject(`unexpected ${command}`),
  );
  return { bridge, pending };
}

describe("AppRoot start-up", () => {
  it("shows the loading screen while bootstrap runs, then the loaded state", async () => {
    const { bridge, pending } = bridgeWithPendingBootstrap();
    render(<AppRoot />);

    expect(screen.getByTestId("loading-screen")).toHaveTextContent("Loading Kestrova…");
    expect(screen.getByText("Loading Kestrova…")).toBeInTheDocument();
    expect(bridge.invoke).toHaveBeenCalledWith("bootstrap", {});

    await act(async () => {
      pending.resolve(makeBootstrapPayload({ currentVersion: "1.1.5" }));
    });

    const ready = await screen.findByTestId("bootstrap-ready");
    expect(screen.queryByTestId("loading-screen")).not.toBeInTheDocument();
    expect(within(ready).getByText("Current version").nextSibling).toHaveTextContent("1.1.5");
    expect(within(ready).getByText("Catalog plugins").nextSibling).toHaveTextContent("2");
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it("keeps the toast area on every screen", async () => {
    const { pending } = bridgeWithPendingBootstrap();
    render(<AppRoot />);
    expect(screen.getByLabelText(/notifications/i)).toBeInTheDocument();
    await act(async () => {
      pending.reject("state file unreadable");
    });
    await screen.findByTestId("boot-error");
    expect(screen.getByLabelText(/notifications/i)).toBeInTheDocument();
  });

  const connectionErrors = [
    "error sending request: operation timed out",
    "Network is unreachable",
    "No INTERNET access",
    "Connection refused (os error 61)",
    "DNS error: failed to lookup address information",
  ];

  it.each(connectionErrors)("shows the offline state for %j", async (error) => {
    const { pending } = bridgeWithPendingBootstrap();
    render(<AppRoot />);
    await act(async () => {
      pending.reject(error);
    });

    const screenRoot = await screen.findByTestId("boot-error");
    expect(within(screenRoot).getByText("No internet connection")).toBeInTheDocument();
    expect(
      within(screenRoot).getByText("We couldn’t reach the plugin catalog. Check your connection and try again."),
    ).toBeInTheDocument();
    expect(within(screenRoot).getByRole("button", { name: "Retry connection" })).toBeInTheDocument();
    expect(screen.queryByTestId("boot-error-details")).not.toBeInTheDocument();
  });

  const backendErrors: Array<{ rejection: unknown; details: string }> = [
    { rejection: "Failed to read state file: expected value at line 1 column 1", details: "Failed to read state file: expected value at line 1 column 1" },
    { rejection: { message: "catalog is malformed" }, details: "catalog is malformed" },
    { rejection: "   ", details: "Failed to load the desktop app state." },
  ];

  it.each(backendErrors)("shows the error card for $rejection", async ({ rejection, details }) => {
    const { pending } = bridgeWithPendingBootstrap();
    render(<AppRoot />);
    await act(async () => {
      pending.reject(rejection);
    });

    const screenRoot = await screen.findByTestId("boot-error");
    expect(within(screenRoot).getByText("Kestrova could not finish loading")).toBeInTheDocument();
    expect(
      within(screenRoot).getByText("The desktop backend returned this error during the initial bootstrap step."),
    ).toBeInTheDocument();
    expect(screen.getByTestId("boot-error-details").textContent).toBe(details);
    expect(within(screenRoot).getByRole("button", { name: "Retry startup" })).toBeInTheDocument();
  });

  it("retries bootstrap from the error card, showing the loading screen meanwhile", async () => {
    const bridge = installFakeBridge();
    const second = deferred<BootstrapPayload>();
    bridge.invoke.mockRejectedValueOnce("backend panicked").mockReturnValueOnce(second.promise);
    render(<AppRoot />);

    await userEvent.click(await screen.findByRole("button", { name: "Retry startup" }));
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
    expect(bridge.invoke).toHaveBeenLastCalledWith("bootstrap", {});
    expect(screen.getByTestId("loading-screen")).toBeInTheDocument();

    await act(async () => {
      second.resolve(makeBootstrapPayload());
    });
    expect(await screen.findByTestId("bootstrap-ready")).toBeInTheDocument();
  });

  it("retries from the offline state too", async () => {
    const bridge = installFakeBridge();
    bridge.invoke.mockRejectedValueOnce("request timed out").mockResolvedValueOnce(makeBootstrapPayload());
    render(<AppRoot />);

    await userEvent.click(await screen.findByRole("button", { name: "Retry connection" }));
    expect(await screen.findByTestId("bootstrap-ready")).toBeInTheDocument();
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it("shows the error card with the bridge's own message outside the desktop window", async () => {
    render(<AppRoot />);
    const details = await screen.findByTestId("boot-error-details");
    expect(details.textContent).toMatch(/desktop/i);
    expect(details.textContent).not.toBe("Failed to load the desktop app state.");
  });
});
