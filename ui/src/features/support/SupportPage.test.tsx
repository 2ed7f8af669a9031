import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, makeBootstrapPayload, makeDetection } from "../../test/fakeBridge";
import { loadStore, renderScreen, spyToasts } from "../../test/screenTestSupport";
import { SupportPage } from "./SupportPage";

const bootstrap = makeBootstrapPayload({ obsDetection: makeDetection({ obsVersion: "30.2.0" }) });

function fieldErrors() {
  return screen.queryAllByTestId("support-field-error").map((node) => node.textContent);
}

async function chooseKind(kind: string) {
  const card = screen.getAllByTestId("support-kind").find((node) => node.dataset.kind === kind);
  await userEvent.click(card as HTMLElement);
}

async function fill(label: string | RegExp, text: string) {
  const field = screen.getByLabelText(label);
  await userEvent.clear(field);
  if (text) {
    await userEvent.type(field, text);
  }
}

describe("SupportPage", () => {
  let toasts: ReturnType<typeof spyToasts>;

  beforeEach(() => {
    toasts = spyToasts();
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("shows the kinds, the default kind's texts and the OBS version", async () => {
    await loadStore(bootstrap);
    renderScreen(<SupportPage />);
    expect(screen.getByTestId("screen-feedback")).toBeInTheDocument();
    expect(screen.getAllByTestId("support-kind").map((card) => card.dataset.kind)).toEqual([
      "problem-report",
      "general-feedback",
      "plugin-request",
    ]);
    expect(screen.getByLabelText("Reply email")).toHaveAttribute("placeholder");
    expect(screen.getByText("Enter your email so we can follow up after reviewing the bug report.")).toBeInTheDocument();
    expect(screen.getByLabelText(/Subject/)).toHaveAttribute("maxlength", "160");
    expect(screen.getByLabelText("Message")).toHaveAttribute("maxlength", "4000");
    expect(screen.queryByLabelText("Plugin link")).toBeNull();
    expect(screen.getByTestId("support-obs-version")).toHaveTextContent("OBS version: 30.2.0");
    expect(screen.getByTestId("support-submit")).toHaveTextContent("Send problem report");
    expect(screen.queryByTestId("support-no-service")).toBeNull();
    const honeypot = document.querySelector('input[name="company"]');
    expect(honeypot).toHaveAttribute("tabindex", "-1");
    expect(honeypot).toHaveAttribute("aria-hidden", "true");
    expect(honeypot).toHaveAttribute("autocomplete", "off");
  });

  it("refuses an invalid form with field errors, and typing clears a field's error", async () => {
    const bridge = await loadStore(bootstrap);
    renderScreen(<SupportPage />);
    await chooseKind("plugin-request");
    await fill("Reply email", "jane@example");
    await fill("Plugin link", "ftp://example.com/p");
    await fill("Message", "too short");
    await userEvent.click(screen.getByTestId("support-submit"));

    expect(fieldErrors()).toEqual([
      "Enter a valid email address.",
      "Plugin link must be a valid http or https URL.",
      "Please add a bit more detail before submitting.",
    ]);
    expect(screen.getByTestId("support-status")).toHaveAttribute("data-status", "error");
    expect(screen.getByTestId("support-status")).toHaveTextContent("Enter a valid email address.");
    expect(bridge.callsOf("submit_support_request")).toEqual([]);

    await userEvent.type(screen.getByLabelText("Reply email"), ".com");
    expect(fieldErrors()).toEqual([
      "Plugin link must be a valid http or https URL.",
      "Please add a bit more detail before submitting.",
    ]);
  });

  it("counts the characters of the limited fields and says so when a paste is cut at the limit", async () => {
    await loadStore(bootstrap);
    renderScreen(<SupportPage />);
    const counts = () => screen.getAllByTestId("support-field-count").map((node) => node.textContent);
    const limits = () => screen.getAllByTestId("support-field-limit").map((node) => node.textContent);
    expect(counts()).toEqual(["0 / 160", "0 / 4,000"]);
    expect(limits()).toEqual(["", ""]);

    await userEvent.type(screen.getByLabelText(/Subject/), "Crash");
    await userEvent.click(screen.getByLabelText("Message"));
    await userEvent.paste("x".repeat(10_000));
    expect(screen.getByLabelText("Message")).toHaveValue("x".repeat(4_000));
    expect(counts()).toEqual(["5 / 160", "4,000 / 4,000"]);
    expect(limits()).toEqual([
      "",
      "The message takes at most 4,000 characters; anything beyond that was not added.",
    ]);
    expect(screen.getByLabelText("Message")).toHaveAccessibleDescription(expect.stringContaining("takes at most 4,000 characters"));
  });

  it("keeps the kind and the typed texts when the screen is left and opened again", async () => {
    await loadStore(bootstrap);
    const first = renderScreen(<SupportPage />);
    await chooseKind("plugin-request");
    await fill("Reply email", "jane@example.com");
    await fill("Plugin link", "https://github.com/a/b");
    await fill("Message", "Half a thought");
    first.unmount();

    renderScreen(<SupportPage />);
    expect(screen.getByTestId("support-submit")).toHaveTextContent("Submit plugin request");
    expect(screen.getByLabelText("Reply email")).toHaveValue("jane@example.com");
    expect(screen.getByLabelText("Plugin link")).toHaveValue("https://github.com/a/b");
    expect(screen.getByLabelText("Message")).toHaveValue("Half a thought");
  });

  it("an invalid link left under another kind, where it is hidden, does not block that kind", async () => {
    const bridge = await loadStore(bootstrap, { submit_support_request: () => ({ ok: true, message: null }) });
    renderScreen(<SupportPage />);
    await chooseKind("plugin-request");
    await fill("Plugin link", "not a link");
    await chooseKind("general-feedback");
    expect(screen.queryByLabelText("Plugin link")).toBeNull();
    await fill("Email address", "jane@example.com");
    await fill("Message", "The catalog is great.");
    await userEvent.click(screen.getByTestId("support-submit"));
    await waitFor(() =>
      expect(screen.getByTestId("support-status")).toHaveTextContent("Thanks — your feedback was sent successfully."),
    );
    expect(fieldErrors()).toEqual([]);
    expect(bridge.callsOf("submit_support_request")[0].request).toMatchObject({ kind: "general-feedback", pluginUrl: null });
  });

  it("sends through the desktop back end, then keeps the e-mail and clears the rest", async () => {
    const reply = deferred<unknown>();
    const bridge = await loadStore(bootstrap, { submit_support_request: () => reply.promise });
    renderScreen(<SupportPage />);
    await chooseKind("plugin-request");
    await fill("Reply email", " jane@example.com ");
    await fill(/Subject/, "Please add it");
    await fill("Plugin link", "https://github.com/a/b");
    await fill("Message", "It matters for my streams.");
    await userEvent.click(screen.getByTestId("support-submit"));

    expect(screen.getByTestId("support-submit")).toHaveAttribute("aria-disabled", "true");
    expect(screen.getByTestId("support-submit")).toHaveFocus();
    expect(screen.getByTestId("support-submit")).toHaveTextContent("Submitting…");
    const [args] = bridge.callsOf("submit_support_request");
    expect(args.request).toMatchObject({
      kind: "plugin-request",
      email: "jane@example.com",
      subject: "Please add it",
      message: "It matters for my streams.",
      pluginUrl: "https://github.com/a/b",
      obsVersion: "30.2.0",
      appVersion: "1.1.5",
    });

    reply.resolve({ ok: true, message: null });
    await waitFor(() =>
      expect(screen.getByTestId("support-status")).toHaveTextContent(
        "Thanks — your plugin request was sent to the support inbox for review.",
      ),
    );
    expect(toasts.success).toHaveBeenCalledWith("Submission sent successfully.");
    expect(screen.getByLabelText("Reply email")).toHaveValue("jane@example.com");
    expect(screen.getByLabelText(/Subject/)).toHaveValue("");
    expect(screen.getByLabelText("Plugin link")).toHaveValue("");
    expect(screen.getByLabelText("Message")).toHaveValue("");
  });

  it.each([
    {
      name: "a JSON field error with a mail link",
      rejection:
        '{"message":"That address bounced","field":"email","fallbackEmail":"help@kestrova.test","fallbackMailto":"mailto:help@kestrova.test?subject=Support"}',
      fieldError: "That address bounced",
      mailText: "Open your mail app with a prefilled draft to help@kestrova.test.",
    },
    {
      name: "a FIELD: text with an empty message",
      rejection: "FIELD:email:",
      fieldError: "Could not submit your request.",
      mailText: null,
    },
    {
      name: "a fallback link that is not a mail link",
      rejection: '{"message":"Service down","field":null,"fallbackEmail":"help@kestrova.test","fallbackMailto":"https://evil.test/"}',
      fieldError: null,
      mailText: null,
    },
    {
      name: "a mail link with fields that are not a plain draft",
      rejection:
        '{"message":"Service down","field":null,"fallbackEmail":"help@kestrova.test","fallbackMailto":"mailto:help@kestrova.test?subject=Support&attach=/Users/me/.ssh/id_rsa&body=Hello"}',
      fieldError: null,
      mailText: "Open your mail app with a prefilled draft to help@kestrova.test.",
      opened: "mailto:help@kestrova.test?subject=Support&body=Hello",
    },
    {
      name: "a mail link without an address",
      rejection: '{"message":"Service down","field":null,"fallbackEmail":null,"fallbackMailto":"mailto:help@kestrova.test"}',
      fieldError: null,
      mailText: "Open your mail app with a prefilled draft to the support inbox.",
    },
  ])("shows $name", async ({ rejection, fieldError, mailText, opened }: {
    rejection: string;
    fieldError: string | null;
    mailText: string | null;
    opened?: string;
  }) => {
    const bridge = await loadStore(bootstrap, {
      submit_support_request: () => {
        throw rejection;
      },
      open_external: () => null,
    });
    renderScreen(<SupportPage />);
    await fill("Reply email", "jane@example.com");
    await fill("Message", "Something broke badly.");
    await userEvent.click(screen.getByTestId("support-submit"));

    const status = await screen.findByTestId("support-status");
    expect(status).toHaveAttribute("data-status", "error");
    expect(fieldErrors()).toEqual(fieldError ? [fieldError] : []);
    expect(toasts.error).toHaveBeenCalledTimes(1);
    expect(screen.getByLabelText("Message")).toHaveValue("Something broke badly.");
    if (mailText) {
      expect(within(status).getByText(mailText)).toBeInTheDocument();
      await userEvent.click(within(status).getByRole("button", { name: "Open mail app" }));
      expect(bridge.callsOf("open_external")).toEqual([{ url: opened ?? expect.stringMatching(/^mailto:help@kestrova\.test/) }]);
    } else {
      expect(within(status).queryByRole("button", { name: "Open mail app" })).toBeNull();
    }
  });

  it("choosing a kind clears the status, errors and fallbacks but keeps the texts", async () => {
    await loadStore(bootstrap, {
      submit_support_request: () => {
        throw '{"message":"Nope","field":"message","fallbackMailto":"mailto:h@x.test"}';
      },
    });
    renderScreen(<SupportPage />);
    await fill("Reply email", "jane@example.com");
    await fill("Message", "Something broke badly.");
    await userEvent.click(screen.getByTestId("support-submit"));
    await screen.findByRole("button", { name: "Open mail app" });
    await chooseKind("general-feedback");
    expect(screen.queryByTestId("support-status")).toBeNull();
    expect(fieldErrors()).toEqual([]);
    expect(screen.getByLabelText("Email address")).toHaveValue("jane@example.com");
    expect(screen.getByLabelText("Message")).toHaveValue("Something broke badly.");
  });

  it("without a support service says so before anything is typed and offers a prefilled mail draft", async () => {
    const bridge = await loadStore(
      { ...bootstrap, supportConfigured: false },
      { open_external: () => null, submit_support_request: () => ({ ok: true, message: null }) },
    );
    renderScreen(<SupportPage />);
    expect(screen.getByTestId("support-no-service")).toHaveTextContent("Support service not configured");
    expect(screen.getByTestId("support-submit")).toHaveTextContent("Open mail app");

    // The form is still checked first.
    await userEvent.click(screen.getByTestId("support-submit"));
    expect(fieldErrors()).toEqual(["Email is required.", "Please enter a message."]);
    expect(bridge.callsOf("open_external")).toEqual([]);

    await fill("Reply email", "jane@example.com");
    await fill(/Subject/, "Crash on start");
    await fill("Message", "OBS closes when the plugin loads.");
    await userEvent.click(screen.getByTestId("support-submit"));
    const [{ url }] = bridge.callsOf("open_external") as Array<{ url: string }>;
    const draft = new URL(url);
    expect(draft.protocol).toBe("mailto:");
    expect(draft.searchParams.get("subject")).toBe("Crash on start");
    expect(draft.searchParams.get("body")).toContain("OBS closes when the plugin loads.");
    expect(draft.searchParams.get("body")).toContain("OBS version: 30.2.0");
    expect(bridge.callsOf("submit_support_request")).toEqual([]);
    expect(screen.queryByTestId("support-status")).toBeNull();
    expect(screen.getByLabelText("Message")).toHaveValue("OBS closes when the plugin loads.");
  });

  it("outside the desktop window posts to the support service itself", async () => {
    await loadStore(bootstrap);
    delete window.kestrova;
    const fetcher = vi.fn(() =>
      Promise.resolve(
        new Response('{"ok":false,"error":{"message":"Bad subject","field":"subject"}}', {
          status: 400,
          headers: { "Content-Type": "application/json" },
        }),
      ),
    );
    vi.stubGlobal("fetch", fetcher);
    renderScreen(<SupportPage />);
    await fill("Reply email", "jane@example.com");
    await fill("Message", "Something broke badly.");
    await userEvent.click(screen.getByTestId("support-submit"));
    await waitFor(() => expect(fieldErrors()).toEqual(["Bad subject"]));
    expect(fetcher).toHaveBeenCalledWith(
      `${window.location.origin}/api/support`,
      expect.objectContaining({ method: "POST" }),
    );
  });
});
