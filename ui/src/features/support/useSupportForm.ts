// The support form's state and its sending: validation, the mail draft when
// no support service is configured, and the outcome told on the page and as a toast.

import { useState, type FormEvent } from "react";
import { create } from "zustand";
import { appActions } from "../../components/appActions";
import { notify } from "../../components/notify";
import { isDesktopShell } from "../../lib/desktopApi";
import {
  buildSupportPayload,
  describeSupportFailure,
  firstFieldError,
  sendSupportRequest,
  supportKind,
  supportKinds,
  supportMailDraft,
  validateSupportForm,
  type SupportField,
  type SupportFieldErrors,
  type SupportKindId,
} from "./supportRequest";

export type SubmitStatus = "idle" | "success" | "error";

export type SupportTexts = Record<SupportField, string>;

const EMPTY_TEXTS: SupportTexts = { email: "", subject: "", message: "", pluginUrl: "" };

export interface SupportOutcome {
  status: SubmitStatus;
  message: string;
  /** The address and the mail draft offered when the service could not take the request. */
  fallbackEmail: string | null;
  fallbackMailto: string | null;
}

const NO_OUTCOME: SupportOutcome = { status: "idle", message: "", fallbackEmail: null, fallbackMailto: null };

interface SupportDraft {
  kindId: SupportKindId;
  texts: SupportTexts;
}

const freshDraft = (): SupportDraft => ({ kindId: supportKinds[0].id, texts: EMPTY_TEXTS });

/**
 * The kind and the texts typed so far. They outlive the screen, so a visit to
 * another screen and back (a shortcut, a click in the sidebar) loses nothing;
 * they last as long as the page.
 */
const supportDraft = create<SupportDraft>(freshDraft);

/** Forgets the draft (for tests that start from an empty form). */
export function resetSupportDraft(): void {
  supportDraft.setState(freshDraft());
}

function setKindId(kindId: SupportKindId): void {
  supportDraft.setState({ kindId });
}

function setTexts(update: (current: SupportTexts) => SupportTexts): void {
  supportDraft.setState((draft) => ({ texts: update(draft.texts) }));
}

export function useSupportForm({ obsVersion, hasService }: { obsVersion: string | null; hasService: boolean }) {
  const kindId = supportDraft((draft) => draft.kindId);
  const texts = supportDraft((draft) => draft.texts);
  const [submitting, setSubmitting] = useState(false);
  const [outcome, setOutcome] = useState<SupportOutcome>(NO_OUTCOME);
  const [fieldErrors, setFieldErrors] = useState<SupportFieldErrors>({});
  const kind = supportKind(kindId);

  /** Starts afresh: no status, no field errors, no mail fallback. */
  const clearOutcome = () => {
    setOutcome(NO_OUTCOME);
    setFieldErrors({});
  };

  const chooseKind = (id: SupportKindId) => {
    setKindId(id);
    clearOutcome();
  };

  /** Typing into a field clears that field's error. */
  const edit = (field: SupportField, value: string) => {
    setTexts((current) => ({ ...current, [field]: value }));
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
    const values = { kind: kind.id, ...texts };
    const errors = validateSupportForm(values);
    const first = firstFieldError(errors);
    if (first) {
      setFieldErrors(errors);
      setOutcome({ ...NO_OUTCOME, status: "error", message: first });
      return;
    }

    clearOutcome();
    if (!hasService) {
      // Nothing to post to: the request goes out as a draft in the mail app.
      void appActions.openExternal(supportMailDraft(buildSupportPayload(values, { obsVersion })));
      return;
    }

    setSubmitting(true);
    try {
      await sendSupportRequest(buildSupportPayload(values, { obsVersion }));
      setOutcome({ ...NO_OUTCOME, status: "success", message: kind.successMessage });
      setTexts((current) => ({ ...EMPTY_TEXTS, email: current.email }));
      notify.success("Submission sent successfully.");
    } catch (error) {
      const failure = describeSupportFailure(error);
      if (failure.field) {
        setFieldErrors({ [failure.field]: failure.message });
      }
      setOutcome({
        status: "error",
        message: failure.message,
        fallbackEmail: failure.fallbackEmail,
        fallbackMailto: failure.fallbackMailto,
      });
      notify.error(failure.message);
    } finally {
      setSubmitting(false);
    }
  };

  const openMailApp = () => {
    const mailto = outcome.fallbackMailto;
    if (!mailto) {
      return;
    }
    if (isDesktopShell()) {
      void appActions.openExternal(mailto);
    } else {
      window.location.assign(mailto);
    }
  };

  return { kind, chooseKind, texts, edit, fieldErrors, submitting, outcome, submit, openMailApp };
}

export type SupportFormState = ReturnType<typeof useSupportForm>;
