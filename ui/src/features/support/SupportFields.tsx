// The support form's text fields, each with its label, hint and error.

import type { ReactNode } from "react";
import { classNames } from "../../lib/classNames";
import { MESSAGE_MAX_LENGTH, SUBJECT_MAX_LENGTH, type SupportField } from "./supportRequest";
import type { SupportFormState } from "./useSupportForm";

const inputClass =
  "w-full rounded-lg border border-white/10 bg-white/[0.03] px-3 py-2 text-sm text-white placeholder:text-slate-500 focus:outline-none focus:ring-2 focus:ring-primary";

/** How the limit of a field is named when it is reached. */
const LIMIT_NAMES: Partial<Record<SupportField, string>> = { subject: "The subject", message: "The message" };

function limitText(field: SupportField, maxLength: number): string {
  return `${LIMIT_NAMES[field] ?? "This field"} takes at most ${maxLength.toLocaleString("en-US")} characters; anything beyond that was not added.`;
}

interface TextFieldProps {
  form: SupportFormState;
  idPrefix: string;
  field: SupportField;
  label: ReactNode;
  hint: string;
  placeholder: string;
  type?: "email" | "text" | "url";
  maxLength?: number;
  /** A text area of this many rows instead of a one-line input. */
  rows?: number;
}

function TextField({ form, idPrefix, field, label, hint, placeholder, type = "text", maxLength, rows }: TextFieldProps) {
  const id = `${idPrefix}-${field}`;
  const error = form.fieldErrors[field];
  const value = form.texts[field];
  // A paste longer than the limit is cut by the field itself: say so.
  const atLimit = maxLength !== undefined && value.length >= maxLength;
  const control = {
    id,
    value,
    placeholder,
    maxLength,
    "aria-invalid": Boolean(error),
    "aria-describedby": [`${id}-hint`, atLimit ? `${id}-limit` : null, error ? `${id}-error` : null]
      .filter(Boolean)
      .join(" "),
  };
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="block text-sm font-medium text-white">
        {label}
      </label>
      {rows ? (
        <textarea
          {...control}
          rows={rows}
          onChange={(event) => form.edit(field, event.target.value)}
          className={classNames(inputClass, "resize-y")}
        />
      ) : (
        <input {...control} type={type} onChange={(event) => form.edit(field, event.target.value)} className={inputClass} />
      )}
      <div className="flex items-start justify-between gap-3">
        <p id={`${id}-hint`} className="text-[12px] text-slate-500">
          {hint}
        </p>
        {maxLength !== undefined ? (
          <p
            data-testid="support-field-count"
            className={classNames("shrink-0 text-[12px] tabular-nums", atLimit ? "font-semibold text-slate-300" : "text-slate-500")}
          >
            {`${value.length.toLocaleString("en-US")} / ${maxLength.toLocaleString("en-US")}`}
          </p>
        ) : null}
      </div>
      {maxLength !== undefined ? (
        <p id={`${id}-limit`} role="status" data-testid="support-field-limit" className="text-[12px] font-medium text-slate-300 empty:hidden">
          {atLimit ? limitText(field, maxLength) : ""}
        </p>
      ) : null}
      {error ? (
        <p id={`${id}-error`} data-testid="support-field-error" className="text-[12px] text-red-400">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function SupportFields({ form, idPrefix }: { form: SupportFormState; idPrefix: string }) {
  const { kind } = form;
  return (
    <>
      <TextField
        form={form}
        idPrefix={idPrefix}
        field="email"
        type="email"
        label={kind.emailLabel}
        hint={kind.emailHelperText}
        placeholder="you@example.com"
      />
      <TextField
        form={form}
        idPrefix={idPrefix}
        field="subject"
        label={
          <>
            Subject <span className="font-normal text-slate-500">optional</span>
          </>
        }
        hint="Optional, but helpful if you want to summarize the request."
        placeholder={kind.subjectPlaceholder}
        maxLength={SUBJECT_MAX_LENGTH}
      />
      {kind.id === "plugin-request" ? (
        <TextField
          form={form}
          idPrefix={idPrefix}
          field="pluginUrl"
          type="url"
          label="Plugin link"
          hint="Include the public plugin page or repository URL you want reviewed."
          placeholder="https://github.com/…/… or the official plugin page"
        />
      ) : null}
      <TextField
        form={form}
        idPrefix={idPrefix}
        field="message"
        label="Message"
        hint="Please include enough detail for the team to review and follow up effectively."
        placeholder={kind.messagePlaceholder}
        maxLength={MESSAGE_MAX_LENGTH}
        rows={7}
      />
    </>
  );
}
