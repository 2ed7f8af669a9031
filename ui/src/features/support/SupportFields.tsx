// The support form's text fields, each with its label, hint and error.

import type { ReactNode } from "react";
import { classNames } from "../../lib/classNames";
import { MESSAGE_MAX_LENGTH, SUBJECT_MAX_LENGTH, type SupportField } from "./supportRequest";
import type { SupportFormState } from "./useSupportForm";

const inputClass =
  "w-full rounded-lg border border-white/10 bg-white/[0.03] px-3 py-2 text-sm text-white placeholder:text-slate-500 focus:outline-none focus:ring-2 focus:ring-primary";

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
  const control = {
    id,
    value: form.texts[field],
    placeholder,
    maxLength,
    "aria-invalid": Boolean(error),
    "aria-describedby": [`${id}-hint`, error ? `${id}-error` : null].filter(Boolean).join(" "),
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
