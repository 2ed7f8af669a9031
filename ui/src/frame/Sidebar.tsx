import { NavLink } from "react-router-dom";
import { CopyablePath } from "../components/CopyablePath";
import { KeyHint } from "../components/KeyHint";
import { PRODUCT_DISCLAIMER, PRODUCT_NAME, PRODUCT_TAGLINE } from "../lib/catalogRules";
import { classNames } from "../lib/classNames";
import { navigationEntries } from "./navigation";

export interface SidebarProps {
  obsPath: string | null | undefined;
  updatesCount: number;
}

/** The navigation column; shown from 1,024 pixels of window width. */
export function Sidebar({ obsPath, updatesCount }: SidebarProps) {
  return (
    <aside
      data-testid="sidebar"
      className="hidden w-72 shrink-0 flex-col border-r border-white/10 bg-white/[0.02] lg:flex"
    >
      <div className="px-6 pb-5 pt-6">
        <p className="text-xl font-semibold tracking-tight text-white">{PRODUCT_NAME}</p>
        <p className="mt-1 text-[13px] leading-5 text-slate-400">{PRODUCT_TAGLINE}</p>
      </div>
      <nav aria-label="Main" className="flex-1 overflow-y-auto px-3">
        <ul className="space-y-1">
          {navigationEntries.map((item) => {
            const Icon = item.icon;
            return (
              <li key={item.path}>
                <NavLink
                  to={item.path}
                  end={item.path === "/"}
                  title={`Go to ${item.label} (${item.keys.join("+")})`}
                  className={({ isActive }) =>
                    classNames(
                      "flex items-center gap-3 rounded-xl px-3 py-2.5 text-sm font-medium transition-colors",
                      isActive
                        ? "bg-primary/15 text-white"
                        : "text-slate-400 hover:bg-white/[0.04] hover:text-white",
                    )
                  }
                >
                  <Icon className="h-4 w-4 shrink-0" aria-hidden="true" />
                  <span className="min-w-0 flex-1 truncate">{item.label}</span>
                  {item.showsUpdatesCount && updatesCount > 0 ? (
                    <span
                      data-testid="sidebar-updates-count"
                      className="rounded-full bg-primary px-2 py-0.5 text-[11px] font-semibold leading-4 text-on-accent"
                    >
                      {updatesCount}
                    </span>
                  ) : null}
                  <KeyHint keys={item.keys} />
                </NavLink>
              </li>
            );
          })}
        </ul>
      </nav>
      <div className="space-y-4 border-t border-white/10 px-6 py-5">
        <div>
          <p className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">OBS Path</p>
          {obsPath ? (
            <CopyablePath className="mt-2" value={obsPath} />
          ) : (
            <p className="mt-2 text-[13px] text-slate-400">Not configured</p>
          )}
        </div>
        <p className="text-[11px] leading-4 text-slate-500">{PRODUCT_DISCLAIMER}</p>
      </div>
    </aside>
  );
}
