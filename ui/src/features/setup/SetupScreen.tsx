import { CheckCircle2, FolderOpen, LoaderCircle, RefreshCw, ShieldCheck } from "lucide-react";
import { Button } from "../../components/Button";
import { CopyablePath } from "../../components/CopyablePath";
import type { ObsDetectionState } from "../../lib/types";

export interface SetupScreenProps {
  detection: ObsDetectionState | null | undefined;
  busy: boolean;
  /** Stores the shown path as the OBS location. */
  onAccept: (path: string) => void;
  /** Opens the folder chooser. */
  onChoose: () => void;
  /** Runs the detection again. */
  onDetect: () => void;
}

/** The stored path, else the detected one. */
export function shownObsPath(detection: ObsDetectionState | null | undefined): string | null {
  return detection?.storedPath || detection?.detectedPath || null;
}

const safetyParagraphs = [
  "Installs stay predictable because plugin files are copied into a verified OBS folder only.",
  "The installer refuses unsupported ZIP structures instead of scattering files across your system.",
  "Installed plugin history is saved locally, so Updates and Installed stay accurate for this device.",
];

const sideCards = [
  {
    title: "Curated catalog",
    text: "A focused starter set keeps installs safe while the marketplace is still MVP-scoped.",
  },
  {
    title: "Guided updates",
    text: "The app tracks what it installed so it can surface clean update prompts later.",
  },
  {
    title: "Trusted fallbacks",
    text: "When a vendor only ships an installer or release page, the UI makes that explicit instead of guessing.",
  },
];

export function SetupScreen({ detection, busy, onAccept, onChoose, onDetect }: SetupScreenProps) {
  const path = shownObsPath(detection);
  const targetPath = detection?.installTargetPath;
  const targetLabel = detection?.installTargetLabel;
  const spinner = busy ? <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden /> : null;

  return (
    <div data-testid="setup-screen" className="min-h-screen px-6 py-10">
      <div className="mx-auto grid w-full max-w-6xl gap-6 lg:grid-cols-[minmax(0,1.6fr)_minmax(0,1fr)]">
        <main className="space-y-6">
          <header>
            <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">First-time setup</p>
            <h1 className="mt-2 text-3xl font-semibold text-white">Find your OBS Studio install</h1>
            <p className="mt-3 max-w-2xl text-sm text-slate-400">
              We’ll detect OBS automatically, verify the path for your operating system, and save the trusted location
              locally before any plugin files are touched.
            </p>
          </header>

          <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel">
            <div className="flex items-start justify-between gap-4">
              <div>
                <p className="text-sm font-semibold text-white">Step 1 of 3</p>
                <p className="mt-1 text-sm text-slate-400">Detect OBS and lock in a trusted install path.</p>
              </div>
              <span className="text-sm font-semibold text-primary">33%</span>
            </div>
            <div className="mt-4 h-2 w-full overflow-hidden rounded-full bg-slate-500/30">
              <div className="h-full w-1/3 rounded-full bg-primary" data-testid="setup-progress-bar" />
            </div>
            <p className="mt-4 flex items-center gap-2 text-sm text-slate-300">
              <CheckCircle2 className="h-4 w-4 text-emerald-400" aria-hidden />
              Windows, macOS, and common native Linux paths are supported in this MVP.
            </p>
          </section>

          <section
            data-testid="setup-detection"
            className="space-y-4 rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel"
          >
            {path ? (
              <div className="space-y-2">
                <h2 className="text-base font-semibold text-white">OBS detected at</h2>
                <div data-testid="setup-obs-path">
                  <CopyablePath value={path} />
                </div>
              </div>
            ) : (
              <div className="space-y-2">
                <h2 className="text-base font-semibold text-white">No OBS path saved yet</h2>
                <code className="ui-code-block block rounded-lg px-3 py-2 font-mono text-[13px]">
                  Automatic detection did not find a valid obs-studio folder yet.
                </code>
              </div>
            )}
            {detection?.message ? <p className="text-sm text-slate-400">{detection.message}</p> : null}
            {targetPath ? (
              <div className="space-y-2 rounded-xl border border-white/10 bg-white/[0.02] p-4">
                <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">Install target</p>
                <div data-testid="setup-install-target">
                  <CopyablePath
                    value={targetPath}
                    displayValue={targetLabel ? `${targetLabel}: ${targetPath}` : targetPath}
                  />
                </div>
              </div>
            ) : null}

            <div className="flex flex-wrap items-center gap-3 pt-2">
              {path ? (
                <Button variant="primary" aria-disabled={busy || undefined} aria-busy={busy || undefined} onClick={() => onAccept(path)}>
                  {spinner}
                  Continue
                </Button>
              ) : null}
              <Button variant="secondary" aria-disabled={busy || undefined} aria-busy={busy || undefined} onClick={onChoose}>
                <FolderOpen className="h-4 w-4" aria-hidden />
                Locate OBS manually
              </Button>
              <Button variant="ghost" aria-disabled={busy || undefined} aria-busy={busy || undefined} onClick={onDetect}>
                {spinner ?? <RefreshCw className="h-4 w-4" aria-hidden />}
                Detect again
              </Button>
            </div>
          </section>
        </main>

        <aside className="space-y-4">
          <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel">
            <p className="flex items-center gap-2 text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">
              <ShieldCheck className="h-4 w-4" aria-hidden />
              Safety first
            </p>
            <h2 className="mt-2 text-lg font-semibold text-white">Why the app asks for your OBS path</h2>
            <div className="mt-3 space-y-3 text-sm text-slate-400">
              {safetyParagraphs.map((text) => (
                <p key={text}>{text}</p>
              ))}
            </div>
          </section>
          {sideCards.map((card) => (
            <section key={card.title} className="rounded-2xl border border-white/10 bg-white/[0.02] p-4">
              <h3 className="text-sm font-semibold text-white">{card.title}</h3>
              <p className="mt-1 text-sm text-slate-400">{card.text}</p>
            </section>
          ))}
        </aside>
      </div>
    </div>
  );
}
