// The support form's rules: request kinds, validation, the request payload,
// and sending it (through the desktop back end inside the desktop window, or
// straight to the support service from an ordinary browser), with failures
// turned into one message, an optional form field and optional mail fallbacks.

import { getInstallId } from "../../lib/analytics";
import { APP_VERSION } from "../../lib/appInfo";
import { desktopApi, isDesktopShell } from "../../lib/desktopApi";
import type { SupportSubmissionReceipt, SupportSubmissionRequest } from "../../lib/types";

export type SupportKindId = "problem-report" | "general-feedback" | "plugin-request";
export type SupportField = "email" | "subject" | "message" | "pluginUrl";

export const SUPPORT_FIELDS: readonly SupportField[] = ["email", "subject", "message", "pluginUrl"];

export interface SupportKind {
  id: SupportKindId;
  label: string;
  title: string;
  description: string;
  submitLabel: string;
  emailLabel: string;
  emailHelperText: string;
  subjectPlaceholder: string;
  messagePlaceholder: string;
  successMessage: string;
}

export const supportKinds: readonly SupportKind[] = [
  {
    id: "problem-report",
    label: "Report a problem",
    title: "Report a problem",
    description: "Send a bug report with enough detail for us to reproduce the issue inside the desktop app.",
    submitLabel: "Send problem report",
    emailLabel: "Reply email",
    emailHelperText: "Enter your email so we can follow up after reviewing the bug report.",
    subjectPlaceholder: "Short issue summary",
    messagePlaceholder: "What happened, what you expected, and any steps we can use to reproduce it.",
    successMessage: "Thanks — your problem report was sent successfully.",
  },
  {
    id: "general-feedback",
    label: "Send feedback",
    title: "Send feedback",
    description:
      "Share product feedback, UX friction, missing features, or anything else that would improve the app.",
    submitLabel: "Send feedback",
    emailLabel: "Email address",
    emailHelperText: "A valid email address is required so we can follow up on your feedback.",
    subjectPlaceholder: "Short feedback summary",
    messagePlaceholder: "Tell us what is working, what is confusing, or what you would change.",
    successMessage: "Thanks — your feedback was sent successfully.",
  },
  {
    id: "plugin-request",
    label: "Request a plugin",
    title: "Request a plugin",
    description:
      "Send the plugin link you want reviewed so it can be considered for the curated installer catalog.",
    submitLabel: "Submit plugin request",
    emailLabel: "Reply email",
    emailHelperText: "Enter your email so we can follow up if we need more information about the request.",
    subjectPlaceholder: "Plugin request summary",
    messagePlaceholder:
      "Add context about why this plugin matters, supported platforms, or any install issues you ran into.",
    successMessage: "Thanks — your plugin request was sent to the support inbox for review.",
  },
];

export const SUBJECT_MAX_LENGTH = 160;
export const MESSAGE_MAX_LENGTH = 4000;
export const MESSAGE_MIN_LENGTH = 10;
export const GENERIC_SUBMIT_FAILURE = "Could not submit your request.";

export function supportKind(id: SupportKindId): SupportKind {
  return supportKinds.find((kind) => kind.id === id) ?? supportKinds[0];
}

export interface SupportFormValues {
  kind: SupportKindId;
  email: string;
  subject: string;
  message: string;
  pluginUrl: string;
}

export type SupportFieldErrors = Partial<Record<SupportField, string>>;

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** An absolute http or https URL. */
export function isHttpUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

const MAIL_DRAFT_FIELDS = new Set(["subject", "body", "cc", "bcc"]);

/**
 * A mail link reduced to a plain draft: its recipient and its subject, body,
 * cc and bcc fields, as written and in their order. Every other field (such
 * as attach=, which some mail apps read as a file to attach) and any
 * fragment are dropped. Null when the text is no mailto link.
 */
export function mailDraftLink(text: string | null | undefined): string | null {
  if (!isMailtoUrl(text)) {
    return null;
  }
  const trimmed = text.trim();
  const withoutFragment = trimmed.split("#", 1)[0];
  const afterScheme = withoutFragment.slice(withoutFragment.indexOf(":") + 1);
  const queryAt = afterScheme.indexOf("?");
  const recipient = queryAt < 0 ? afterScheme : afterScheme.slice(0, queryAt);
  const fields = queryAt < 0 ? [] : afterScheme.slice(queryAt + 1).split("&");
  const kept = fields.filter((field) => {
    const name = field.split("=", 1)[0];
    try {
      return MAIL_DRAFT_FIELDS.has(decodeURIComponent(name).toLowerCase());
    } catch {
      return false;
    }
  });
  return `mailto:${recipient}${kept.length > 0 ? `?${kept.join("&")}` : ""}`;
}

/** A mail link (mailto: URL); anything else is not offered as a mail fallback. */
export function isMailtoUrl(text: string | null | undefined): text is string {
  if (typeof text !== "string" || text.trim() === "") {
    return false;
  }
  try {
    return new URL(text.trim()).protocol === "mailto:";
  } catch {
    return false;
  }
}

/** Field errors of the chosen kind's fields, in the order e-mail, message, plugin link; empty when the form may be sent. */
export function validateSupportForm(values: SupportFormValues): SupportFieldErrors {
  const errors: SupportFieldErrors = {};
  const email = values.email.trim();
  const message = values.message.trim();
  const pluginUrl = values.pluginUrl.trim();

  if (email === "") {
    errors.email = "Email is required.";
  } else if (!EMAIL_PATTERN.test(email)) {
    errors.email = "Enter a valid email address.";
  }

  if (message === "") {
    errors.message = "Please enter a message.";
  } else if (message.length < MESSAGE_MIN_LENGTH) {
    errors.message = "Please add a bit more detail before submitting.";
  }

  // The link is a field of plugin requests only: under another kind it is
  // hidden and not sent, so whatever it holds cannot block the form.
  if (values.kind === "plugin-request") {
    if (pluginUrl === "") {
      errors.pluginUrl = "Please include the plugin link you want reviewed.";
    } else if (!isHttpUrl(pluginUrl)) {
      errors.pluginUrl = "Plugin link must be a valid http or https URL.";
    }
  }
  return errors;
}

/** The message of the first error, in field order. */
export function firstFieldError(errors: SupportFieldErrors): string | null {
  for (const field of ["email", "message", "pluginUrl"] as const) {
    const message = errors[field];
    if (message) {
      return message;
    }
  }
  return null;
}

/** The browser's platform text, or "unknown". */
export function supportPlatform(): string {
  return (typeof navigator !== "undefined" && navigator.platform) || "unknown";
}

export interface SupportPayloadContext {
  obsVersion: string | null | undefined;
  appVersion?: string;
  installId?: string;
  platform?: string;
}

function trimmedOrNull(text: string | null | undefined): string | null {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

export function buildSupportPayload(values: SupportFormValues, context: SupportPayloadContext): SupportSubmissionRequest {
  return {
    kind: values.kind,
    email: values.email.trim(),
    subject: trimmedOrNull(values.subject),
    message: values.message.trim(),
    pluginUrl: values.kind === "plugin-request" ? trimmedOrNull(values.pluginUrl) : null,
    obsVersion: trimmedOrNull(context.obsVersion),
    appVersion: context.appVersion ?? APP_VERSION,
    installId: context.installId ?? getInstallId(),
    platform: context.platform ?? supportPlatform(),
  };
}

// ---- Failures ----------------------------------------------------------------------

export interface SupportErrorDetails {
  field: string | null;
  fallbackEmail: string | null;
  fallbackMailto: string | null;
}

/** A failed submission: the text to show, and optionally a form field and mail fallbacks. */
export class SupportSubmissionError extends Error {
  readonly field: string | null;
  readonly fallbackEmail: string | null;
  readonly fallbackMailto: string | null;

  constructor(message: string, details: Partial<SupportErrorDetails> = {}) {
    super(message);
    this.name = "SupportSubmissionError";
    this.field = details.field ?? null;
    this.fallbackEmail = details.fallbackEmail ?? null;
    this.fallbackMailto = details.fallbackMailto ?? null;
  }
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function rejectionText(reason: unknown): string {
  if (reason === null || reason === undefined) {
    return GENERIC_SUBMIT_FAILURE;
  }
  if (isObject(reason) && typeof reason.message === "string") {
    return reason.message || GENERIC_SUBMIT_FAILURE;
  }
  const text = String(reason);
  return text === "" ? GENERIC_SUBMIT_FAILURE : text;
}

const FIELD_FAILURE = /^FIELD:([^:]*):([\s\S]*)$/;

/** Turns a rejected `submit_support_request` into an error for the form. */
export function toSupportError(reason: unknown): Error {
  const text = rejectionText(reason);
  const trimmed = text.trim();
  if (trimmed.startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(trimmed);
      if (isObject(parsed) && typeof parsed.message === "string") {
        return new SupportSubmissionError(parsed.message, {
          field: textOrNull(parsed.field),
          fallbackEmail: textOrNull(parsed.fallbackEmail),
          fallbackMailto: textOrNull(parsed.fallbackMailto),
        });
      }
    } catch {
      // Not JSON after all: handled as plain text below.
    }
  }
  const fieldFailure = FIELD_FAILURE.exec(trimmed);
  if (fieldFailure) {
    const message = fieldFailure[2].trim();
    return new SupportSubmissionError(message === "" ? GENERIC_SUBMIT_FAILURE : message, {
      field: fieldFailure[1].trim(),
    });
  }
  return new Error(text);
}

export async function submitThroughDesktop(payload: SupportSubmissionRequest): Promise<SupportSubmissionReceipt> {
  try {
    return await desktopApi.submitSupportRequest(payload);
  } catch (reason) {
    throw toSupportError(reason);
  }
}

// ---- The page's own request (outside the desktop window) ----------------------------

/** Support service origin used when the build names none and the page is not served over http(s). */
export const DEFAULT_SUPPORT_ORIGIN = "https://updates.kestrova.invalid";
/** Build variable that carries the support service's base URL. */
export const SUPPORT_BASE_URL_VARIABLE = "VITE_SUPPORT_API_BASE_URL";

function buildSupportBaseUrl(): string {
  const value: unknown = import.meta.env[SUPPORT_BASE_URL_VARIABLE];
  return typeof value === "string" ? value : "";
}

export interface PageLocation {
  protocol: string;
  origin: string;
}

export function supportEndpointUrl(
  base: string = buildSupportBaseUrl(),
  location: PageLocation | undefined = typeof window !== "undefined" ? window.location : undefined,
): string {
  const trimmed = base.trim().replace(/\/$/, "");
  if (trimmed !== "") {
    return `${trimmed}/api/support`;
  }
  if (location && (location.protocol === "http:" || location.protocol === "https:")) {
    return `${location.origin}/api/support`;
  }
  return `${DEFAULT_SUPPORT_ORIGIN}/api/support`;
}

interface BodyDetails extends SupportErrorDetails {
  message: string | null;
}

/** Message, field and fallbacks from a reply body (text or JSON object). */
export function supportErrorFields(body: unknown): BodyDetails {
  if (typeof body === "string") {
    return { message: body === "" ? null : body, field: null, fallbackEmail: null, fallbackMailto: null };
  }
  if (!isObject(body)) {
    return { message: null, field: null, fallbackEmail: null, fallbackMailto: null };
  }
  const error = isObject(body.error) ? body.error : {};
  return {
    message: textOrNull(error.message) ?? textOrNull(body.message),
    field: textOrNull(error.field),
    fallbackEmail: textOrNull(error.fallbackEmail),
    fallbackMailto: textOrNull(error.fallbackMailto),
  };
}

async function readBody(response: Response): Promise<unknown> {
  const type = response.headers.get("content-type") ?? "";
  if (type.includes("application/json")) {
    try {
      return (await response.json()) as unknown;
    } catch {
      return null;
    }
  }
  try {
    return (await response.text()).trim();
  } catch {
    return "";
  }
}

export async function submitThroughWeb(
  payload: SupportSubmissionRequest,
  endpoint: string = supportEndpointUrl(),
  fetcher: typeof fetch = fetch,
): Promise<SupportSubmissionReceipt> {
  let response: Response;
  try {
    response = await fetcher(endpoint, {
      method: "POST",
      headers: { Accept: "application/json", "Content-Type": "application/json" },
      body: JSON.stringify(payload),
    });
  } catch (reason) {
    const detail = (isObject(reason) && typeof reason.message === "string" && reason.message) || "Unknown network error";
    throw new Error(
      `Support submission could not reach ${endpoint}. ${detail}. This is usually a network, CORS, or support server configuration issue.`,
    );
  }
  const body = await readBody(response);
  const details = supportErrorFields(body);
  if (!response.ok) {
    throw new SupportSubmissionError(details.message ?? `Support request failed with status ${response.status}.`, details);
  }
  if (!isObject(body) || body.ok !== true) {
    throw new SupportSubmissionError(details.message ?? "Support request did not return a valid success response.", details);
  }
  return body as unknown as SupportSubmissionReceipt;
}

/** Sends the payload by the road that fits where the page runs. */
export function sendSupportRequest(payload: SupportSubmissionRequest): Promise<SupportSubmissionReceipt> {
  return isDesktopShell() ? submitThroughDesktop(payload) : submitThroughWeb(payload);
}

/**
 * A mail link that opens the user's mail app with the request as a draft: the
 * subject (else the kind's title) and a body of the message followed by what a
 * submission would carry. It names no recipient, as no support address is
 * known when there is no support service to send to.
 */
export function supportMailDraft(payload: SupportSubmissionRequest): string {
  const kind = supportKind(payload.kind as SupportKindId);
  const lines = [payload.message, "", `Request type: ${kind.label}`, `Reply email: ${payload.email}`];
  if (payload.pluginUrl) {
    lines.push(`Plugin link: ${payload.pluginUrl}`);
  }
  lines.push(
    `OBS version: ${payload.obsVersion ?? "Not detected"}`,
    `App version: ${payload.appVersion}`,
    `Platform: ${payload.platform}`,
    `Install ID: ${payload.installId}`,
  );
  const subject = encodeURIComponent(payload.subject ?? kind.title);
  return `mailto:?subject=${subject}&body=${encodeURIComponent(lines.join("\r\n"))}`;
}

/** What the form makes of a failure: the message, the field it marks, and a usable mail fallback. */
export interface SupportFailure {
  message: string;
  field: SupportField | null;
  fallbackEmail: string | null;
  fallbackMailto: string | null;
}

export function describeSupportFailure(error: unknown): SupportFailure {
  if (!(error instanceof Error)) {
    return { message: GENERIC_SUBMIT_FAILURE, field: null, fallbackEmail: null, fallbackMailto: null };
  }
  const message = error.message || GENERIC_SUBMIT_FAILURE;
  if (!(error instanceof SupportSubmissionError)) {
    return { message, field: null, fallbackEmail: null, fallbackMailto: null };
  }
  const field = (SUPPORT_FIELDS as readonly string[]).includes(error.field ?? "") ? (error.field as SupportField) : null;
  return {
    message,
    field,
    fallbackEmail: error.fallbackEmail,
    // Only a mail link is offered, and only with the fields of a plain draft;
    // any other URL the service sends is dropped.
    fallbackMailto: mailDraftLink(error.fallbackMailto),
  };
}
