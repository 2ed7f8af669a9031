import { useId } from "react";
import { LoaderCircle, Mail } from "lucide-react";
import { Button } from "../../components/Button";
import { kindIcons, KindChooser } from "./KindChooser";
import { SupportFields } from "./SupportFields";
import { NoServiceNote, SentItemsAside, SubmitStatusBox } from "./SupportNotes";
import { useSupportForm } from "./useSupportForm";
import { appStore } from "../../store";

/** The support intake: problem reports, feedback and plugin requests. */
export function SupportPage() {
  const obsVersion = appStore((state) => state.bootstrap?.obsDetection.obsVersion ?? null);
  // Without a bootstrap reply (outside the desktop window) the page posts itself.
  const hasService = appStore((state) => state.bootstrap?.supportConfigured !== false);
  const ids = useId();
  const form = useSupportForm({ obsVersion, hasService });
  const { kind, submitting } = form;
  const KindIcon = kindIcons[kind.id];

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

      <KindChooser idPrefix={ids} selected={kind.id} onChoose={form.chooseKind} />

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

          {hasService ? null : <NoServiceNote />}

          <form noValidate onSubmit={(event) => void form.submit(event)} className="mt-6 space-y-5">
            <input
              type="text"
              name="company"
              tabIndex={-1}
              autoComplete="off"
              aria-hidden="true"
              className="hidden"
              defaultValue=""
            />

            <SupportFields form={form} idPrefix={ids} />

            <div className="flex flex-wrap items-center justify-between gap-4 border-t border-white/10 pt-5">
              <div className="space-y-1 text-[13px] text-slate-400">
                <p data-testid="support-obs-version">{`OBS version: ${obsVersion || "Not detected"}`}</p>
                <p>Desktop submissions include app version, platform, and install ID automatically.</p>
              </div>
              <Button
                type="submit"
                size="lg"
                data-testid="support-submit"
                aria-disabled={submitting || undefined}
                aria-busy={submitting || undefined}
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

            <SubmitStatusBox outcome={form.outcome} onOpenMailApp={form.openMailApp} />
          </form>
        </section>

        <SentItemsAside />
      </div>
    </section>
  );
}

/** The support form under its route name. */
export const SupportForm = SupportPage;
