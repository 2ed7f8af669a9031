import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  DEFAULT_SUPPORT_ORIGIN,
  SupportSubmissionError,
  buildSupportPayload,
  describeSupportFailure,
  firstFieldError,
  mailDraftLink,
  submitThroughWeb,
  supportEndpointUrl,
  supportErrorFields,
  supportMailDraft,
  toSupportError,
  validateSupportForm,
  type SupportFormValues,
} from "./supportRequest";

const valid: SupportFormValues = {
  kind: "problem-report",
  email: "jane@example.com",
  subject: "",
  message: "The install panel froze.",
  pluginUrl: "",
};

describe("validateSupportForm", () => {
  it.each([
    { name: "a valid problem report", values: {}, errors: {} },
    { name: "empty email", values: { email: "   " }, errors: { email: "Email is required." } },
    { name: "no dot after the at sign", values: { email: "jane@example" }, errors: { email: "Enter a valid email address." } },
    { name: "a space in the address", values: { email: "jane doe@example.com" }, errors: { email: "Enter a valid email address." } },
    { name: "nothing before the at sign", values: { email: "@example.com" }, errors: { email: "Enter a valid email address." } },
    { name: "two at signs", values: { email: "a@b@example.com" }, errors: { email: "Enter a valid email address." } },
    { name: "padded valid address", values: { email: "  a@b.co  " }, errors: {} },
    { name: "empty message", values: { message: "  " }, errors: { message: "Please enter a message." } },
    {
      name: "nine characters after trimming",
      values: { message: "  123456789  " },
      errors: { message: "Please add a bit more detail before submitting." },
    },
    { name: "ten characters", values: { message: "1234567890" }, errors: {} },
    {
      name: "plugin request without a link",
      values: { kind: "plugin-request" as const },
      errors: { pluginUrl: "Please include the plugin link you want reviewed." },
    },
    {
      name: "plugin request with an ftp link",
      values: { kind: "plugin-request" as const, pluginUrl: "ftp://example.com/plugin" },
      errors: { pluginUrl: "Plugin link must be a valid http or https URL." },
    },
    {
      name: "plugin request with a bare word",
      values: { kind: "plugin-request" as const, pluginUrl: "plugin" },
      errors: { pluginUrl: "Plugin link must be a valid http or https URL." },
    },
    { name: "plugin request with an https link", values: { kind: "plugin-request" as const, pluginUrl: "https://github.com/a/b" }, errors: {} },
    { name: "another kind with an invalid leftover link", values: { kind: "general-feedback" as const, pluginUrl: "not a link" }, errors: {} },
    { name: "another kind without a link", values: { kind: "general-feedback" as const }, errors: {} },
  ])("$name", ({ values, errors }) => {
    expect(validateSupportForm({ ...valid, ...values })).toEqual(errors);
  });

  it("collects errors in the order email, message, plugin link", () => {
    const errors = validateSupportForm({ kind: "plugin-request", email: "", subject: "", message: "", pluginUrl: "" });
    expect(Object.keys(errors)).toEqual(["email", "message", "pluginUrl"]);
    expect(firstFieldError(errors)).toBe("Email is required.");
    expect(firstFieldError({ pluginUrl: "p", message: "m" })).toBe("m");
    expect(firstFieldError({})).toBeNull();
  });
});

describe("buildSupportPayload", () => {
  const context = { obsVersion: " 30.1.2 ", appVersion: "1.1.5", installId: "id-1", platform: "MacIntel" };

  it("trims texts, sends empty optionals as null, in the fixed key order", () => {
    const payload = buildSupportPayload(
      { kind: "plugin-request", email: " a@b.co ", subject: "  ", message: " hello there ", pluginUrl: " https://x.test/p " },
      context,
    );
    expect(Object.keys(payload)).toEqual([
      "kind",
      "email",
      "subject",
      "message",
      "pluginUrl",
      "obsVersion",
      "appVersion",
      "installId",
      "platform",
    ]);
    expect(payload).toEqual({
      kind: "plugin-request",
      email: "a@b.co",
      subject: null,
      message: "hello there",
      pluginUrl: "https://x.test/p",
      obsVersion: "30.1.2",
      appVersion: "1.1.5",
      installId: "id-1",
      platform: "MacIntel",
    });
  });

  it("sends the plugin link only for plugin requests", () => {
    const payload = buildSupportPayload(
      { kind: "general-feedback", email: "a@b.co", subject: "Hi", message: "hello there", pluginUrl: "https://x.test" },
      { ...context, obsVersion: null },
    );
    expect(payload.pluginUrl).toBeNull();
    expect(payload.obsVersion).toBeNull();
    expect(payload.subject).toBe("Hi");
  });

  it.each([
    {
      name: "a plugin request without a subject",
      values: { kind: "plugin-request" as const, subject: "", message: "Please add it & soon", pluginUrl: "https://x.test/p?a=1" },
      obsVersion: " 30.1.2 ",
      subject: "Request a plugin",
      details: ["Request type: Request a plugin", "Plugin link: https://x.test/p?a=1", "OBS version: 30.1.2"],
    },
    {
      name: "a problem report with a subject and no OBS",
      values: { kind: "problem-report" as const, subject: "Crash", message: "It crashes.", pluginUrl: "https://x.test/p" },
      obsVersion: null,
      subject: "Crash",
      details: ["Request type: Report a problem", "OBS version: Not detected"],
    },
  ])("a mail draft of $name has no recipient, the subject and the request in its body", ({ values, obsVersion, subject, details }) => {
    const payload = buildSupportPayload({ ...valid, ...values }, { ...context, obsVersion });
    const draft = new URL(supportMailDraft(payload));
    expect(draft.protocol).toBe("mailto:");
    expect(draft.pathname).toBe("");
    expect(draft.searchParams.get("subject")).toBe(subject);
    const body = draft.searchParams.get("body")!.split("\r\n");
    expect(body.slice(0, 2)).toEqual([payload.message, ""]);
    expect(body).toEqual(expect.arrayContaining([...details, "Reply email: jane@example.com", "App version: 1.1.5", "Platform: MacIntel", "Install ID: id-1"]));
    expect(body.some((line) => line.startsWith("Plugin link:"))).toBe(values.kind === "plugin-request");
  });

  it("takes the page's version, install id and platform by default", () => {
    const payload = buildSupportPayload(valid, { obsVersion: null });
    expect(payload.appVersion).toBe("1.1.5");
    expect(payload.installId).toBe(window.localStorage.getItem("app_install_id"));
    expect(payload.platform).toBe(navigator.platform || "unknown");
  });
});

describe("toSupportError", () => {
  it.each([
    {
      name: "the JSON error record",
      reason: '{"message":"Bad address","field":"email","fallbackEmail":"help@x.test","fallbackMailto":"mailto:help@x.test"}',
      expected: { support: true, message: "Bad address", field: "email", fallbackEmail: "help@x.test", fallbackMailto: "mailto:help@x.test" },
    },
    {
      name: "a JSON record without fallbacks",
      reason: '  {"message":"Server said no","field":null}  ',
      expected: { support: true, message: "Server said no", field: null, fallbackEmail: null, fallbackMailto: null },
    },
    {
      name: "a JSON object without a message (raw text)",
      reason: '{"error":"x"}',
      expected: { support: false, message: '{"error":"x"}' },
    },
    {
      name: "text that only looks like JSON",
      reason: "{not json",
      expected: { support: false, message: "{not json" },
    },
    {
      name: "a FIELD: text",
      reason: "FIELD:email:That address bounced",
      expected: { support: true, message: "That address bounced", field: "email", fallbackEmail: null, fallbackMailto: null },
    },
    {
      name: "a FIELD: text spanning lines",
      reason: "FIELD: message :First line\nsecond line ",
      expected: { support: true, message: "First line\nsecond line", field: "message" },
    },
    {
      name: "a FIELD: text with an empty message",
      reason: "FIELD:email:   ",
      expected: { support: true, message: "Could not submit your request.", field: "email" },
    },
    {
      name: "plain text",
      reason: "Could not build support client: boom",
      expected: { support: false, message: "Could not build support client: boom" },
    },
    { name: "an Error value", reason: new Error("network down"), expected: { support: false, message: "network down" } },
    { name: "nothing", reason: undefined, expected: { support: false, message: "Could not submit your request." } },
  ])("$name", ({ reason, expected }) => {
    const error = toSupportError(reason);
    const { support, ...fields } = expected;
    expect(error instanceof SupportSubmissionError).toBe(support);
    expect(error).toMatchObject(fields);
    if (support) {
      expect(error.name).toBe("SupportSubmissionError");
    }
  });
});

describe("describeSupportFailure", () => {
  it.each([
    {
      name: "a mail link is offered",
      error: new SupportSubmissionError("Down", { field: "pluginUrl", fallbackEmail: "help@x.test", fallbackMailto: "mailto:help@x.test?subject=Hi" }),
      expected: { message: "Down", field: "pluginUrl", fallbackEmail: "help@x.test", fallbackMailto: "mailto:help@x.test?subject=Hi" },
    },
    {
      name: "a mail link keeps only its draft fields",
      error: new SupportSubmissionError("Down", { fallbackMailto: "mailto:help@x.test?subject=Hi&attach=/etc/passwd" }),
      expected: { message: "Down", field: null, fallbackEmail: null, fallbackMailto: "mailto:help@x.test?subject=Hi" },
    },
    {
      name: "an http fallback link is dropped",
      error: new SupportSubmissionError("Down", { fallbackEmail: "help@x.test", fallbackMailto: "https://evil.test/" }),
      expected: { message: "Down", field: null, fallbackEmail: "help@x.test", fallbackMailto: null },
    },
    {
      name: "a script link is dropped",
      error: new SupportSubmissionError("Down", { fallbackMailto: "javascript:alert(1)" }),
      expected: { message: "Down", field: null, fallbackEmail: null, fallbackMailto: null },
    },
    {
      name: "an unknown field marks nothing",
      error: new SupportSubmissionError("Down", { field: "company" }),
      expected: { message: "Down", field: null, fallbackEmail: null, fallbackMailto: null },
    },
    {
      name: "a plain error",
      error: new Error("Offline"),
      expected: { message: "Offline", field: null, fallbackEmail: null, fallbackMailto: null },
    },
    {
      name: "not an error value",
      error: "text",
      expected: { message: "Could not submit your request.", field: null, fallbackEmail: null, fallbackMailto: null },
    },
  ])("$name", ({ error, expected }) => {
    expect(describeSupportFailure(error)).toEqual(expected);
  });
});

describe("mailDraftLink", () => {
  it.each([
    { name: "a plain recipient", link: "mailto:help@x.test", kept: "mailto:help@x.test" },
    {
      name: "the draft fields in their order, as written",
      link: "mailto:help@x.test?subject=Hi%20there&body=Line%201%0D%0A+plus&cc=a@x.test&bcc=b@x.test",
      kept: "mailto:help@x.test?subject=Hi%20there&body=Line%201%0D%0A+plus&cc=a@x.test&bcc=b@x.test",
    },
    {
      name: "attach and other fields dropped, wherever they stand",
      link: "mailto:help@x.test?attach=/etc/passwd&subject=Hi&Attachment=~/.ssh/id_rsa&body=B&to=other@evil.test&x-mailer=1",
      kept: "mailto:help@x.test?subject=Hi&body=B",
    },
    { name: "field names in any case", link: "mailto:help@x.test?SUBJECT=Hi&Body=B&%61ttach=x", kept: "mailto:help@x.test?SUBJECT=Hi&Body=B" },
    { name: "only fields that are dropped", link: "mailto:help@x.test?attach=/etc/passwd", kept: "mailto:help@x.test" },
    { name: "a fragment", link: " mailto:help@x.test?subject=Hi#attach=x ", kept: "mailto:help@x.test?subject=Hi" },
    { name: "no recipient", link: "mailto:?subject=Hi&file=x", kept: "mailto:?subject=Hi" },
    { name: "a badly encoded field name", link: "mailto:help@x.test?%E0%A4%A=x&body=B", kept: "mailto:help@x.test?body=B" },
    { name: "not a mail link", link: "https://evil.test/?subject=x", kept: null },
    { name: "nothing", link: null, kept: null },
  ])("$name", ({ link, kept }) => {
    expect(mailDraftLink(link)).toBe(kept);
  });
});

describe("supportEndpointUrl", () => {
  it.each([
    { base: "https://support.test/", location: undefined, url: "https://support.test/api/support" },
    { base: "  https://support.test  ", location: undefined, url: "https://support.test/api/support" },
    { base: "", location: { protocol: "https:", origin: "https://page.test" }, url: "https://page.test/api/support" },
    { base: "", location: { protocol: "http:", origin: "http://127.0.0.1:5173" }, url: "http://127.0.0.1:5173/api/support" },
    { base: "", location: { protocol: "kestrova:", origin: "null" }, url: `${DEFAULT_SUPPORT_ORIGIN}/api/support` },
  ])("$base at $location.origin → $url", ({ base, location, url }) => {
    expect(supportEndpointUrl(base, location)).toBe(url);
  });
});

describe("supportErrorFields", () => {
  it.each([
    { body: "Server error", fields: { message: "Server error", field: null, fallbackEmail: null, fallbackMailto: null } },
    { body: "", fields: { message: null, field: null, fallbackEmail: null, fallbackMailto: null } },
    { body: null, fields: { message: null, field: null, fallbackEmail: null, fallbackMailto: null } },
    {
      body: { ok: false, message: "Top", error: { field: "email", fallbackEmail: "h@x.test", fallbackMailto: "mailto:h@x.test" } },
      fields: { message: "Top", field: "email", fallbackEmail: "h@x.test", fallbackMailto: "mailto:h@x.test" },
    },
    {
      body: { ok: false, message: "Top", error: { message: "Inner" } },
      fields: { message: "Inner", field: null, fallbackEmail: null, fallbackMailto: null },
    },
  ])("$body", ({ body, fields }) => {
    expect(supportErrorFields(body)).toEqual(fields);
  });
});

describe("submitThroughWeb against a local support service", () => {
  type Reply = { status: number; type?: string; body: string };
  let server: Server;
  let origin: string;
  let reply: Reply = { status: 200, type: "application/json", body: '{"ok":true,"message":"Thanks"}' };
  const received: Array<{ method?: string; headers: IncomingMessage["headers"]; body: string }> = [];

  beforeAll(async () => {
    server = createServer((request: IncomingMessage, response: ServerResponse) => {
      let body = "";
      request.on("data", (chunk: Buffer) => (body += chunk.toString("utf8")));
      request.on("end", () => {
        received.push({ method: request.method, headers: request.headers, body });
        response.writeHead(reply.status, reply.type ? { "Content-Type": reply.type } : {});
        response.end(reply.body);
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });

  afterAll(async () => {
    await new Promise<void>((resolve) => server.close(() => resolve()));
  });

  const payload = buildSupportPayload(valid, { obsVersion: null, installId: "id-1", platform: "Linux" });

  it("posts the payload as JSON and returns the reply object", async () => {
    reply = { status: 200, type: "application/json; charset=utf-8", body: '{"ok":true,"message":"Thanks"}' };
    received.length = 0;
    await expect(submitThroughWeb(payload, `${origin}/api/support`)).resolves.toEqual({ ok: true, message: "Thanks" });
    expect(received).toHaveLength(1);
    expect(received[0].method).toBe("POST");
    expect(received[0].headers.accept).toBe("application/json");
    expect(received[0].headers["content-type"]).toBe("application/json");
    expect(JSON.parse(received[0].body)).toEqual(payload);
  });

  it.each<{ name: string; reply: Reply; message: string; field?: string | null; fallbackMailto?: string | null }>([
    {
      name: "a field error from the service",
      reply: {
        status: 422,
        type: "application/json",
        body: '{"ok":false,"error":{"message":"Use a real address","field":"email","fallbackEmail":"help@x.test","fallbackMailto":"mailto:help@x.test"}}',
      },
      message: "Use a real address",
      field: "email",
      fallbackMailto: "mailto:help@x.test",
    },
    { name: "a bare failure status", reply: { status: 503, type: "application/json", body: "not json" }, message: "Support request failed with status 503." },
    { name: "a text failure body", reply: { status: 500, type: "text/plain", body: "  Broken  " }, message: "Broken" },
    {
      name: "200 with ok false",
      reply: { status: 200, type: "application/json", body: '{"ok":false,"message":"Rejected"}' },
      message: "Rejected",
    },
    {
      name: "200 with ok false and no message",
      reply: { status: 200, type: "application/json", body: '{"ok":false}' },
      message: "Support request did not return a valid success response.",
    },
    {
      name: "200 with a text body",
      reply: { status: 200, type: "text/plain", body: "" },
      message: "Support request did not return a valid success response.",
    },
  ])("fails on $name", async ({ reply: next, message, field = null, fallbackMailto = null }) => {
    reply = next;
    const error = await submitThroughWeb(payload, `${origin}/api/support`).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(SupportSubmissionError);
    expect(error).toMatchObject({ message, field, fallbackMailto });
  });

  it("names the endpoint when the service cannot be reached", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const endpoint = `http://127.0.0.1:${(closed.address() as AddressInfo).port}/api/support`;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const error = (await submitThroughWeb(payload, endpoint).catch((caught: unknown) => caught)) as Error;
    expect(error).not.toBeInstanceOf(SupportSubmissionError);
    expect(error.message).toMatch(
      new RegExp(
        `^Support submission could not reach ${endpoint.replace(/[.]/g, "\\.")}\\. .+\\. This is usually a network, CORS, or support server configuration issue\\.$`,
      ),
    );
  });
});
