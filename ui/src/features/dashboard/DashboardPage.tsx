import type { ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { Activity, LifeBuoy, PackageSearch, RefreshCw, Stethoscope } from "lucide-react";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { PluginIcon } from "../../components/PluginIcon";
import { formatDate, updateOptionsFor } from "../../lib/catalogRules";
import { DASHBOARD_UPDATE_ROWS, dashboardSummary, historyActionLabel } from "./dashboardRules";
import type { InstallHistoryEntry, PluginCatalogEntry } from "../../lib/types";
import { appStore } from "../../store";
import { ObsStatusRows } from "../../components/ObsStatusRows";
import { startInstall } from "../../components/installQueue";
import { appActions } from "../../components/appActions";

function Panel({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel">
      <div className="mb-4 flex items-center justify-between gap-3">
        <h2 className="text-base font-semibold text-white">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

function Counter({ label, value, children }: { label: string; value: string | number; children?: ReactNode }) {
  return (
    <div
      data-testid="dashboard-counter"
      className="rounded-2xl border border-white/10 bg-white/[0.03] p-5 shadow-panel"
    >
      <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">{label}</p>
      <div className="mt-3 flex flex-wrap items-end gap-3">
        <span className="text-3xl font-semibold text-white">{value}</span>
        {children}
      </div>
    </div>
  );
}

function ActivityRow({ item, entry }: { item: InstallHistoryEntry; entry: PluginCatalogEntry | undefined }) {
  const navigate = useNavigate();
  // A history row may carry only the plugin id (an uninstall does): the catalog names a known entry.
  const name = entry?.name || item.pluginName;
  const content = (
    <>
      <div className="flex h-10 w-10 shrink-0 items-center justify-center overflow-hidden rounded-xl border border-white/10 bg-white/[0.04] text-primary">
        {entry?.iconUrl ? (
          <img src={entry.iconUrl} alt={`${name} icon`} className="h-full w-full object-cover" />
        ) : (
          <PluginIcon iconKey={entry ? entry.iconKey : "effects"} className="h-5 w-5" />
        )}
      </div>
      <div className="min-w-0 flex-1 text-left">
        <p dir="auto" className="truncate text-sm font-medium text-white">
          {name}
        </p>
        <p className="text-[13px] text-slate-400">
          {item.version ? `v${item.version}` : "Version unavailable"}
          {" • "}
          {historyActionLabel(item.action)}
        </p>
      </div>
      <span className="shrink-0 text-[12px] text-slate-500">{formatDate(item.timestamp)}</span>
    </>
  );
  const className = "flex w-full items-center gap-3 rounded-xl px-3 py-2";
  if (!entry) {
    return (
      <div data-testid="activity-row" data-plugin-id={item.pluginId} className={className}>
        {content}
      </div>
    );
  }
  return (
    <button
      type="button"
      data-testid="activity-row"
      data-plugin-id={item.pluginId}
      onClick={() => navigate(`/plugin/${item.pluginId}`)}
      className={`${className} transition-colors hover:bg-white/[0.04]`}
    >
      {content}
    </button>
  );
}

/** The summary screen: counters, recent activity, pending updates and the OBS status. */
export function DashboardPage() {
  const navigate = useNavigate();
  const bootstrap = appStore((state) => state.bootstrap);
  if (!bootstrap) {
    return null;
  }
  const summary = dashboardSummary(bootstrap);
  const { obsDetection } = bootstrap;
  const platform = bootstrap.currentPlatform;

  return (
    <section data-testid="screen-dashboard" className="space-y-6 p-6">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div>
          <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-primary">Dashboard</p>
          <div className="mt-2 flex items-center gap-3">
            <h1 className="text-2xl font-semibold text-white">System Dashboard</h1>
            <Badge tone="success">Stable</Badge>
          </div>
          <p className="mt-2 text-sm text-slate-400">
            Track managed installs, OBS readiness, diagnostics, and update activity from one place.
          </p>
        </div>
        <span className="rounded-full border border-white/10 bg-white/[0.04] px-3 py-1 text-[12px] font-medium text-slate-300">
          {`v${bootstrap.currentVersion} • ${summary.platformText}`}
        </span>
      </header>

      <div className="grid gap-4 md:grid-cols-3">
        <Counter label="Managed Plugins" value={summary.managedCount}>
          <span className="rounded-full border border-primary/20 bg-primary/10 px-2.5 py-0.5 text-[12px] font-medium text-primary">
            {`+${summary.newThisMonth} new this month`}
          </span>
        </Counter>
        <Counter label="Updates Available" value={summary.updates.length} />
        <Counter label="OBS Version" value={obsDetection.obsVersion || "Unknown"}>
          <span className="text-[13px] text-slate-400">{obsDetection.isSupported ? "Supported" : "Needs review"}</span>
        </Counter>
      </div>

      <div className="grid gap-6 lg:grid-cols-[minmax(0,1.6fr)_minmax(0,1fr)]">
        <div className="space-y-6">
          <Panel
            title="Recent Activity"
            action={
              <Button variant="ghost" size="sm" onClick={() => navigate("/installed")}>
                View installed list
              </Button>
            }
          >
            {summary.recentActivity.length === 0 ? (
              <p className="text-sm text-slate-400">No install activity has been recorded yet.</p>
            ) : (
              <div className="space-y-1">
                {summary.recentActivity.map((item) => (
                  <ActivityRow
                    key={`${item.pluginId}-${item.timestamp}`}
                    item={item}
                    entry={summary.catalog.get(item.pluginId)}
                  />
                ))}
              </div>
            )}
          </Panel>

          <Panel
            title="Updates Available"
            action={
              <Button variant="ghost" size="sm" onClick={() => navigate("/updates")}>
                Open updates
              </Button>
            }
          >
            {summary.updates.length === 0 ? (
              <p className="text-sm text-slate-400">All managed installs are current for this platform.</p>
            ) : (
              <div className="space-y-3">
                {summary.updates.slice(0, DASHBOARD_UPDATE_ROWS).map(({ entry, record }) => (
                  <div
                    key={entry.id}
                    data-testid="dashboard-update-row"
                    data-plugin-id={entry.id}
                    className="flex items-center justify-between gap-3 rounded-xl border border-white/10 bg-white/[0.02] px-4 py-3"
                  >
                    <div className="min-w-0">
                      <p dir="auto" className="truncate text-sm font-medium text-white">
                        {entry.name}
                      </p>
                      <p className="text-[13px] text-slate-400">
                        {`Current: v${record.installedVersion} → New: v${entry.version}`}
                      </p>
                    </div>
                    <Button size="sm" onClick={() => void startInstall(entry.id, updateOptionsFor(entry, platform))}>
                      Update
                    </Button>
                  </div>
                ))}
              </div>
            )}
          </Panel>
        </div>

        <div className="space-y-6">
          <Panel title="Quick Actions">
            <div className="grid gap-2">
              <Button variant="secondary" className="justify-start" onClick={() => navigate("/plugins")}>
                <PackageSearch className="h-4 w-4" aria-hidden="true" />
                Browse plugins
              </Button>
              <Button
                variant="secondary"
                className="justify-start"
                onClick={() => void appActions.checkForAppUpdate({ forcePrompt: true })}
              >
                <RefreshCw className="h-4 w-4" aria-hidden="true" />
                Check updates
              </Button>
              <Button variant="secondary" className="justify-start" onClick={() => navigate("/diagnostics")}>
                <Stethoscope className="h-4 w-4" aria-hidden="true" />
                Open diagnostics
              </Button>
              <Button variant="secondary" className="justify-start" onClick={() => navigate("/feedback")}>
                <LifeBuoy className="h-4 w-4" aria-hidden="true" />
                Open support
              </Button>
            </div>
          </Panel>

          <Panel title="OBS Status" action={<Activity className="h-4 w-4 text-slate-500" aria-hidden="true" />}>
            <ObsStatusRows bootstrap={bootstrap} />
          </Panel>
        </div>
      </div>
    </section>
  );
}

/** The Dashboard under its route name. */
export const Dashboard = DashboardPage;
