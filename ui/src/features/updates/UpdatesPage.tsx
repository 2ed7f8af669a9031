import { ArrowRight, PackageCheck, RefreshCw } from "lucide-react";
import { Button } from "../../components/Button";
import { EmptyState } from "../../components/EmptyState";
import { eligibleUpdates, updateOptionsFor, type TrackedPair } from "../../lib/catalogRules";
import type { BootstrapPayload } from "../../lib/types";
import { appStore } from "../../store";
import { runInstallPass, startInstall } from "../../components/installQueue";

export function updatesTitle(count: number): string {
  return `${count} update${count === 1 ? "" : "s"} ready`;
}

/** Updates every eligible entry of this moment, one after the other. */
export function updateAll(bootstrap: BootstrapPayload): Promise<boolean> {
  const platform = bootstrap.currentPlatform;
  return runInstallPass(
    eligibleUpdates(bootstrap).map(({ entry }) => ({ pluginId: entry.id, options: updateOptionsFor(entry, platform) })),
  );
}

function UpdateCard({ pair, platform }: { pair: TrackedPair; platform: string }) {
  const { entry, record } = pair;
  return (
    <article
      data-testid="update-row"
      data-plugin-id={entry.id}
      className="flex flex-wrap items-center justify-between gap-4 rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel"
    >
      <div className="min-w-0 flex-1">
        <h2 dir="auto" className="text-base font-semibold text-white [overflow-wrap:anywhere]">
          {entry.name}
        </h2>
        {entry.description ? <p className="mt-1 text-sm text-slate-400">{entry.description}</p> : null}
        <div className="mt-3 flex items-center gap-2 text-[12px] font-medium">
          <span className="rounded-full border border-white/10 bg-white/[0.04] px-2.5 py-0.5 text-slate-300">
            v{record.installedVersion}
          </span>
          <ArrowRight className="h-4 w-4 text-slate-500" aria-hidden="true" />
          <span className="rounded-full border border-primary/30 bg-primary/10 px-2.5 py-0.5 text-primary">
            v{entry.version}
          </span>
        </div>
      </div>
      <Button onClick={() => void startInstall(entry.id, updateOptionsFor(entry, platform))}>
        <RefreshCw className="h-4 w-4" aria-hidden="true" />
        Update
      </Button>
    </article>
  );
}

/** The managed installs that have a newer, installable catalog version. */
export function UpdatesPage() {
  const bootstrap = appStore((state) => state.bootstrap);
  if (!bootstrap) {
    return null;
  }
  const eligible = eligibleUpdates(bootstrap);

  return (
    <section data-testid="screen-updates" className="space-y-6 p-6">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="max-w-3xl">
          <h1 className="text-2xl font-semibold text-white">{updatesTitle(eligible.length)}</h1>
          <p className="mt-2 text-sm text-slate-400">
            Only managed installations with compatible packages appear here. Externally installed plugins stay out of
            automated update flows until you adopt them.
          </p>
        </div>
        <Button
          data-testid="update-all"
          disabled={eligible.length === 0}
          onClick={() => {
            const held = appStore.getState().bootstrap;
            if (held) {
              void updateAll(held);
            }
          }}
        >
          <RefreshCw className="h-4 w-4" aria-hidden="true" />
          Update all
        </Button>
      </header>

      {eligible.length === 0 ? (
        <EmptyState
          icon={PackageCheck}
          title="No updates available"
          description="Managed plugins are already current, or the remaining installs are external and not eligible for automatic updates yet."
        />
      ) : (
        <div className="space-y-3">
          {eligible.map((pair) => (
            <UpdateCard key={pair.entry.id} pair={pair} platform={bootstrap.currentPlatform} />
          ))}
        </div>
      )}
    </section>
  );
}
