import { FolderOpen } from "lucide-react";
import type { InstallLocation } from "../lib/catalogRules";
import { shortenMiddle } from "../lib/catalogRules";
import { classNames } from "../lib/classNames";
import { Button } from "./Button";
import { CopyablePath } from "./CopyablePath";

export interface InstalledLocationsCardProps {
  title?: string;
  description?: string;
  locations: readonly InstallLocation[];
  /** Reveals a folder; without it the cards offer no open button. */
  onOpen?: (path: string) => void;
  className?: string;
}

/** The folders of an installed plugin, each with an open button and a copyable path. */
export function InstalledLocationsCard({
  title = "Installed location",
  description,
  locations,
  onOpen,
  className,
}: InstalledLocationsCardProps) {
  if (locations.length === 0) {
    return null;
  }
  return (
    <section
      data-testid="installed-locations"
      className={classNames("rounded-2xl border border-white/10 bg-white/[0.03] p-5", className)}
    >
      <h3 className="text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">{title}</h3>
      {description ? <p className="mt-1 text-sm text-slate-400">{description}</p> : null}
      <div className="mt-4 space-y-3">
        {locations.map((location) => (
          <div
            key={`${location.id}:${location.path}`}
            data-location-id={location.id}
            className="rounded-xl border border-white/10 bg-white/[0.02] p-4"
          >
            <div className="flex flex-wrap items-start justify-between gap-3">
              <div className="min-w-0 flex-1">
                <p className="text-sm font-medium text-white">{location.label}</p>
                {location.description ? (
                  <p className="mt-1 text-[13px] text-slate-400">{location.description}</p>
                ) : null}
              </div>
              {onOpen ? (
                <Button variant="outline" size="sm" onClick={() => onOpen(location.path)}>
                  <FolderOpen className="h-4 w-4" aria-hidden="true" />
                  {location.openLabel}
                </Button>
              ) : null}
            </div>
            <CopyablePath className="mt-3" value={location.path} displayValue={shortenMiddle(location.path)} />
          </div>
        ))}
      </div>
    </section>
  );
}
