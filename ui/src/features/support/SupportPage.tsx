import { useId, useState, type FormEvent, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { LoaderCircle, Mail, MessageSquare, Siren, Sparkles } from "lucide-react";
import { Button } from "../../components/Button";
import { classNames } from "../../lib/classNames";
import { isDesktopShell } from "../../lib/desktopApi";
import {
  MESSAGE_MAX_LENGTH,
  SUBJECT_MAX_LENGTH,
  buildSupportPayload,
  describeSupportFailure,
  firstFieldError,
  sendSupportRequest,
  supportKind,
  supportMailDraft,
  supportKinds,
  validateSupportForm,
  type SupportField,
  type SupportFieldErrors,
  type SupportKindId,
} from "./supportRequest";
import { appStore } from "../../store";
import { notify } from "../../store/notify";

const kindIcons: Record<SupportKindId, LucideIcon> = {
  "problem-report": Siren,
  "general-feedback": MessageSquare,
  "plugin-request": Sparkles,
};

type SubmitStatus = "idle" | "success" | "error";

const inputClass =
  "w-full rounded-lg border border-white/10 bg-white/[0.03] px-3 py-2 text-sm text-white placeholder:text-slate-500 focus:outline-none focus:ring-2 focus:ring-primary";

function Field({
  id,
  label,
  hint,
  error,
  children,
}: {
  id: string;
  label: ReactNode;
  hint: string;
  error?: string;
  children: ReactNode;
}) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="block text-sm font-medium text-white">
        {label}
      </label>
      {children}
      <p id={`${id}-hint`} className="text-[12px] text-slate-500">
        {hint}
      </p>
      {error ? (
        <p id={`${id}-error`} data-testid="support-field-error" className="text-[12px] text-red-400">
          {error}
        </p>
      ) : null}
    </div>
  );
}

const sentItems = [
  "• Flow type: problem report, feedback, or plugin request.",
  "• A required reply email and an optional short subject.",
  "• Your message content and plugin link for request submissions.",
  "• App version, detected OBS version, platform, and anonymous install ID.",
];

/** The support intake: problem reports, feedback and plugin requests. */
export function SupportPage() {
  const obsVersion = appStore((state) => state.bootstrap?.obsDetection.obsVersion ?? null);
  // Without a bootstrap reply (outside the desktop window) the page posts itself.
  const hasService = appStore((state) => state.bootstrap?.supportConfigured !== false);
  const ids = useId();
  const [kindId, setKindId] = useState<SupportKindId>(supportKinds[0].id);
  const [email, setEmail] = useState("");
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const [pluginUrl, setPluginUrl] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [status, setStatus] = useState<SubmitStatus>("idle");
  const [statusMessage, setStatusMessage] = useState("");
  const [fieldErrors, setFieldErrors] = useState<SupportFieldErrors>({});
  const [fallbackEmail, setFallbackEmail] = useState<string | null>(null);
  const [fallbackMailto, setFallbackMailto] = useState<string | null>(null);

  const kind = supportKind(kindId);
  const KindIcon = kindIcons[kind.id];

  const clearFallbacks = () => {
    setFallbackEmail(null);
    setFallbackMailto(null);
  };

  const chooseKind = (id: SupportKindId) => {
    setKindId(id);
    setStatus("idle");
    setStatusMessage("");
    setFieldErrors({});
    clearFallbacks();
  };

  const edit = (field: SupportField, setter: (value: string) => void) => (value: string) => {
    setter(value);
    setFieldErrors((current) => {
      if (!(field in current)) {
        return current;
      }
      const next = { ...current };
      delete next[field];
      return next;
    });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting) {
      return;
    }
    const values = { kind: kind.id, email, subject, message, pluginUrl };
    const errors = validateSupportForm(values);
    const first = firstFieldError(errors);
    if (first) {
      setFieldErrors(errors);
      setStatus("error");
      setStatusMessage(first);
      clearFallbacks();
      return;
    }

    if (!hasService) {
      // Nothing to post to: the request goes out as a draft in the mail app.
      setStatus("idle");
      setStatusMessage("");
      setFieldErrors({});
      clearFallbacks();
      void appStore.getState().openExternal(supportMailDraft(buildSupportPayload(values, { obsVersion })));
      return;
    }

    setSubmitting(true);
    setStatus("idle");
    setStatusMessage("");
    setFieldErrors({});
    clearFallbacks();
    try {
      await sendSupportRequest(buildSupportPayload(values, { obsVersion }));
      setStatus("success");
      setStatusMessage(kind.successMessage);
      setSubject("");
      setMessage("");
      setPluginUrl("");
      clearFallbacks();
      notify.success("Submission sent successfully.");
    } catch (error) {
      const failure = describeSupportFailure(error);
      if (failure.field) {
        setFieldErrors({ [failure.field]: failure.message });
      }
      setFallbackEmail(failure.fallbackEmail);
      setFallbackMailto(failure.fallbackMailto);
      setStatus("error");
      setStatusMessage(failure.message);
      notify.error(failure.message);
    } finally {
      setSubmitting(false);
    }
  };

  const openMailApp = () => {
    if (!fallbackMailto) {
      return;
    }
    if (isDesktopShell()) {
      void appStore.getState().openExternal(fallbackMailto);
    } else {
      window.location.assign(fallbackMailto);
    }
  };

  const fieldId = (name: string) => `${ids}-${name}`;
  const describedBy = (name: SupportField) =>
    [`${fieldId(name)}-hint`, fieldErrors[name] ? `${fieldId(name)}-error` : null].filter(Boolean).join(" ");

  return (
    <section data-testid="screen-feedback" className="space-y-6 p-6">
      <header className="max-w-3xl">
        <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">Support</p>
        <h1 className="mt-2 text-2xl font-semibold text-white">Feedback &amp; requests</h1>
        <p className="mt-2 text-sm text-slate-400">
          This screen sends submissions from the desktop app to the production support back end. Problem reports,
          general feedback, and plugin requests all go through the same validated intake route.
        </p>
      </header>

      <div className="grid gap-4 md:grid-cols-3" role="group" aria-label="Request type">
        {supportKinds.map((item) => {
          const Icon = kindIcons[item.id];
          const selected = item.id === kind.id;
          return (
            <button
              key={item.id}
              type="button"
              data-testid="support-kind"
              data-kind={item.id}
              aria-pressed={selected}
              aria-labelledby={`${ids}-kind-${item.id}`}
              aria-describedby={`${ids}-kind-${item.id}-text`}
              onClick={() => chooseKind(item.id)}
              className={classNames(
                "rounded-2xl border p-5 text-left transition-colors",
                selected ? "border-primary bg-primary/10" : "border-white/10 bg-white/[0.03] hover:border-white/20",
              )}
            >
              <Icon className={classNames("h-5 w-5", selected ? "text-primary" : "text-slate-400")} aria-hidden="true" />
              <p id={`${ids}-kind-${item.id}`} className="mt-3 text-sm font-semibold text-white">
                {item.label}
              </p>
              <p id={`${ids}-kind-${item.id}-text`} className="mt-1 text-[13px] text-slate-400">
                {item.description}
              </p>
            </button>
          );
        })}
      </div>

      <div className="grid gap-6 lg:grid-cols-[minmax(0,1.7fr)_minmax(0,1fr)]">
        <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-6 shadow-panel">
          <div className="flex items-start gap-3">
            <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-primary/10 text-primary">
              <KindIcon className="h-5 w-5" aria-hidden="true" />
            </span>
            <div>
              <h2 className="text-base font-semibold text-white">{kind.title}</h2>
              <p className="mt-1 text-sm text-slate-400">{kind.description}</p>
            </div>
          </div>

          {hasService ? null : (
            <div
              role="note"
              data-testid="support-no-service"
              className="mt-5 rounded-xl border border-amber-500/30 bg-amber-500/10 p-4 text-sm"
            >
              <p className="flex items-center gap-2 font-semibold text-amber-400">
                <Mail className="h-4 w-4" aria-hidden="true" />
                Support service not configured
              </p>
              <p className="mt-1 text-slate-300">
                This build has no support service to send requests to. Fill in the form, then open it in your mail app
                as a prefilled draft and send it from there.
              </p>
            </div>
          )}

          <form noValidate onSubmit={(event) => void submit(event)} className="mt-6 space-y-5">
            <input
              type="text"
              name="company"
              tabIndex={-1}
              autoComplete="off"
              aria-hidden="true"
              className="hidden"
              defaultValue=""
            />

            <Field id={fieldId("email")} label={kind.emailLabel} hint={kind.emailHelperText} error={fieldErrors.email}>
              <input
                id={fieldId("email")}
                type="email"
                value={email}
                placeholder="you@example.com"
                aria-invalid={Boolean(fieldErrors.email)}
                aria-describedby={describedBy("email")}
                onChange={(event) => edit("email", setEmail)(event.target.value)}
                className={inputClass}
              />
            </Field>

            <Field
              id={fieldId("subject")}
              label={
                <>
                  Subject <span className="font-normal text-slate-500">optional</span>
                </>
              }
              hint="Optional, but helpful if you want to summarize the request."
              error={fieldErrors.subject}
            >
              <input
                id={fieldId("subject")}
                type="text"
                value={subject}
                maxLength={SUBJECT_MAX_LENGTH}
                placeholder={kind.subjectPlaceholder}
                aria-invalid={Boolean(fieldErrors.subject)}
                aria-describedby={describedBy("subject")}
                onChange={(event) => edit("subject", setSubject)(event.target.value)}
                className={inputClass}
              />
            </Field>

            {kind.id === "plugin-request" ? (
              <Field
                id={fieldId("pluginUrl")}
                label="Plugin link"
                hint="Include the public plugin page or repository URL you want reviewed."
                error={fieldErrors.pluginUrl}
              >
                <input
                  id={fieldId("pluginUrl")}
                  type="url"
                  value={pluginUrl}
                  placeholder="https://github.com/…/… or the official plugin page"
                  aria-invalid={Boolean(fieldErrors.pluginUrl)}
                  aria-describedby={describedBy("pluginUrl")}
                  onChange={(event) => edit("pluginUrl", setPluginUrl)(event.target.value)}
                  className={inputClass}
                />
              </Field>
            ) : null}

            <Field
              id={fieldId("message")}
              label="Message"
              hint="Please include enough detail for the team to review and follow up effectively."
              error={fieldErrors.message}
            >
              <textarea
                id={fieldId("message")}
                value={message}
                rows={7}
                maxLength={MESSAGE_MAX_LENGTH}
                placeholder={kind.messagePlaceholder}
                aria-invalid={Boolean(fieldErrors.message)}
                aria-describedby={describedBy("message")}
                onChange={(event) => edit("message", setMessage)(event.target.value)}
                className={classNames(inputClass, "resize-y")}
              />
            </Field>

            <div className="flex flex-wrap items-center justify-between gap-4 border-t border-white/10 pt-5">
              <div className="space-y-1 text-[13px] text-slate-400">
                <p data-testid="support-obs-version">{`OBS version: ${obsVersion || "Not detected"}`}</p>
                <p>Desktop submissions include app version, platform, and install ID automatically.</p>
              </div>
              <Button
                type="submit"
                size="lg"
                data-testid="support-submit"
                disabled={submitting}
                className="min-w-[220px]"
              >
                {submitting ? (
                  <>
                    <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
                    Submitting…
                  </>
                ) : hasService ? (
                  kind.submitLabel
                ) : (
                  <>
                    <Mail className="h-4 w-4" aria-hidden="true" />
                    Open mail app
                  </>
                )}
              </Button>
            </div>

            {status === "success" ? (
              <div
                role="status"
                data-testid="support-status"
                data-status="success"
                className="rounded-xl border border-emerald-500/30 bg-emerald-500/10 p-4 text-sm text-emerald-400"
              >
                {statusMessage}
              </div>
            ) : null}
            {status === "error" ? (
              <div
                role="alert"
                data-testid="support-status"
                data-status="error"
                className="space-y-3 rounded-xl border border-red-500/30 bg-red-500/10 p-4 text-sm text-red-400"
              >
                <p>{statusMessage}</p>
                {fallbackMailto ? (
                  <div className="flex flex-wrap items-center gap-3">
                    <p className="text-slate-300">
                      {`Open your mail app with a prefilled draft to ${fallbackEmail || "the support inbox"}.`}
                    </p>
                    <Button variant="outline" size="sm" onClick={openMailApp}>
                      Open mail app
                    </Button>
                  </div>
                ) : null}
              </div>
            ) : null}
          </form>
        </section>

        <aside className="h-fit rounded-2xl border border-white/10 bg-white/[0.03] p-6 shadow-panel">
          <h2 className="text-base font-semibold text-white">What gets sent</h2>
          <ul className="mt-3 space-y-2 text-sm text-slate-400">
            {sentItems.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
        </aside>
      </div>
    </section>
  );
}

/** The support form under its route name. */
export const SupportForm = SupportPage;
