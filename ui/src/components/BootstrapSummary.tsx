import { APP_NAME, APP_VERSION } from "../lib/appInfo";
import type { BootstrapPayload } from "../lib/types";

function SummaryRow({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="flex items-center justify-between gap-4 py-2">
      <dt className="text-sm text-slate-400">{label}</dt>
      <dd className="text-sm font-medium text-white">{value}</dd>
    </div>
  );
}

/** A short account of the first bootstrap reply. */
export function BootstrapSummary({ payload }: { payload: BootstrapPayload }) {
  return (
    <div data-testid="bootstrap-ready" className="flex min-h-screen items-center justify-center p-6">
      <section className="w-full max-w-md rounded-2xl border border-white/10 bg-white/[0.03] p-6 shadow-panel">
        <h1 className="text-lg font-semibold text-white">{APP_NAME}</h1>
        <p className="mt-1 text-sm text-slate-400">{payload.obsDetection.message}</p>
        <dl className="mt-4 divide-y divide-white/8">
          <SummaryRow label="Current version" value={payload.currentVersion} />
          <SummaryRow label="Page build" value={APP_VERSION} />
          <SummaryRow label="Platform" value={payload.currentPlatform} />
          <SummaryRow label="Catalog plugins" value={payload.plugins.length} />
          <SummaryRow label="Installed plugins" value={payload.installedPlugins.length} />
          <SummaryRow label="History entries" value={payload.installHistory.length} />
        </dl>
      </section>
    </div>
  );
}
