import { Download, ExternalLink, RefreshCw } from "lucide-react";
import { Badge, type BadgeTone } from "../../components/Badge";
import { Button } from "../../components/Button";
import { CopyablePath } from "../../components/CopyablePath";
import { InstalledLocationsCard } from "../../components/InstalledLocationsCard";
import { PluginIcon } from "../../components/PluginIcon";
import {
  FACT_SEPARATOR,
  authorAndVersion,
  installLocations,
  installMethodLabel,
  isOutsideObsRange,
  isThemeEntry,
  primaryEntryLocations,
} from "../../lib/catalogRules";
import type { InstalledPluginRecord, PluginCatalogEntry, PluginPackage } from "../../lib/types";
import { DetailCard } from "./DetailCard";
import type { DetailFacts } from "./detailRules";

export interface MainCardProps {
  entry: PluginCatalogEntry;
  record: InstalledPluginRecord | null;
  facts: DetailFacts;
  /** The platform word as the back end sent it (such as `macos`). */
  platform: string;
  /** The detected OBS Studio version, when one is known. */
  obsVersion?: string | null;
  assetCount: number;
  manualOverride: boolean;
  adopting: boolean;
  sourceLink: string | null;
  onInstall: () => void;
  onInstallPackage: (pkg: PluginPackage) => void;
  onAdopt: () => void;
  onOpenExternal: (url: string) => void;
  onRevealPath: (path: string) => void;
  onToggleShowAll: () => void;
}

function Badges({ entry, record, facts, obsVersion }: Pick<MainCardProps, "entry" | "record" | "facts" | "obsVersion">) {
  const badges: Array<{ key: string; tone: BadgeTone; text: string }> = [];
  const script = facts.kindLabel === "OBS Script";
  const kindText = facts.kindLabel === "OBS Plugin" ? entry.category : facts.kindLabel;
  // An entry without a category gets no empty badge.
  if (kindText.trim() !== "") {
    badges.push({ key: "kind", tone: script ? "script" : "primary", text: kindText });
  }
  badges.push({ key: "readiness", tone: facts.readiness.tone, text: facts.readiness.label });
  if (obsVersion && isOutsideObsRange(entry, obsVersion)) {
    badges.push({ key: "obs-range", tone: "warning", text: `Not for OBS ${obsVersion}` });
  }
  if (entry.verified) {
    badges.push({ key: "verified", tone: "verified", text: "Verified" });
  }
  if (facts.installedByApp) {
    badges.push({ key: "method", tone: facts.installerBased ? "neutral" : "success", text: installMethodLabel(record) });
  }
  if (facts.foundOutside) {
    badges.push({ key: "outside", tone: "warning", text: "Detected in OBS" });
  }
  if (facts.update) {
    badges.push({ key: "update", tone: "warning", text: "Update available" });
  }
  if (record?.verificationStatus === "verified") {
    badges.push({ key: "verified-files", tone: "success", text: "Verified files" });
  }
  if (record?.verificationStatus === "missing-files") {
    badges.push({ key: "missing-files", tone: "danger", text: "Missing installation files" });
  }
  if (record?.backup) {
    badges.push({ key: "backup", tone: "neutral", text: "Rollback snapshot" });
  }
  return (
    <div data-testid="detail-badges" className="flex flex-wrap gap-2">
      {badges.map((badge) => (
        <Badge key={badge.key} tone={badge.tone} data-badge={badge.key}>
          {badge.text}
        </Badge>
      ))}
    </div>
  );
}

function MainAction({ entry, record, facts, adopting, onInstall, onAdopt }: MainCardProps) {
  if (facts.foundOutside) {
    return (
      <Button variant="primary" onClick={onAdopt} disabled={adopting} data-testid="adopt-button">
        {adopting ? "Adopting…" : "Adopt installation"}
      </Button>
    );
  }
  if (facts.reinstallable) {
    return (
      <Button variant="primary" onClick={onInstall} data-testid="install-button">
        <RefreshCw className="h-4 w-4" aria-hidden="true" />
        Re-install
      </Button>
    );
  }
  if (facts.installedByApp) {
    return (
      <Badge tone={facts.installerBased ? "neutral" : "success"} data-testid="installed-status">
        {installMethodLabel(record)}
      </Badge>
    );
  }
  if (facts.actionable) {
    const label = facts.update ? "Update" : facts.readiness.isGuided ? "Download" : "Install";
    return (
      <Button variant="primary" onClick={onInstall} data-testid="install-button" data-plugin-id={entry.id}>
        <Download className="h-4 w-4" aria-hidden="true" />
        {label}
      </Button>
    );
  }
  return (
    <div
      data-testid="install-unavailable"
      aria-disabled="true"
      className="inline-flex h-10 items-center rounded-lg border border-white/10 bg-white/[0.02] px-4 text-sm font-medium text-slate-400"
    >
      {facts.checking ? "Checking release assets…" : facts.readiness.disabledActionLabel}
    </div>
  );
}

/** The entry in full: who makes it, what state it is in, how it installs and where it went. */
export function MainCard(props: MainCardProps) {
  const { entry, record, facts, platform, assetCount, manualOverride, sourceLink } = props;
  const locations = installLocations(entry, record);
  const entryFiles = primaryEntryLocations(entry, record);
  const theme = isThemeEntry(entry);
  const showMoreChoices = facts.actionable && (facts.otherPackages.length > 0 || assetCount > 1);
  const byline = authorAndVersion(entry).join(FACT_SEPARATOR);

  return (
    <DetailCard testId="detail-main">
      <div className="flex flex-wrap items-start gap-4">
        <div className="flex h-16 w-16 shrink-0 items-center justify-center overflow-hidden rounded-2xl border border-white/10 bg-white/[0.04] text-slate-200">
          {entry.iconUrl ? (
            <img src={entry.iconUrl} alt={`${entry.name} icon`} className="h-full w-full object-cover" />
          ) : (
            <PluginIcon iconKey={entry.iconKey} className="h-8 w-8" />
          )}
        </div>
        <div className="min-w-0 flex-1">
          <h1 dir="auto" className="text-2xl font-semibold text-white [overflow-wrap:anywhere]">
            {entry.name}
          </h1>
          {byline ? (
            <p data-testid="detail-byline" className="mt-1 text-sm text-slate-400">
              {byline}
            </p>
          ) : null}
        </div>
      </div>

      <div className="mt-4">
        <Badges entry={entry} record={record} facts={facts} obsVersion={props.obsVersion} />
      </div>

      <div className="mt-5 flex flex-wrap items-center gap-3">
        <MainAction {...props} />
        <Button
          variant="outline"
          onClick={() => (sourceLink ? props.onOpenExternal(sourceLink) : undefined)}
          disabled={!sourceLink}
          data-testid="view-source-page"
        >
          <ExternalLink className="h-4 w-4" aria-hidden="true" />
          View source page
        </Button>
      </div>

      {entry.longDescription ? (
        <p className="mt-6 whitespace-pre-line break-words text-sm leading-6 text-slate-300">{entry.longDescription}</p>
      ) : null}

      <section data-testid="install-availability" className="mt-6 space-y-3">
        <h2 className="text-base font-semibold text-white">Installation availability</h2>
        <p className="break-words text-sm text-slate-300">
          {facts.checking ? `Checking the latest release assets for ${platform}.` : facts.readiness.reason}
        </p>
        {facts.asset ? (
          <div data-testid="selected-asset" className="rounded-xl border border-primary/30 bg-primary/10 p-4">
            <div className="flex flex-wrap gap-2">
              <Badge tone="success">{facts.asset.installType === "archive" ? "Selected archive" : "Selected installer"}</Badge>
              {manualOverride ? <Badge tone="neutral">Manual override</Badge> : null}
            </div>
            <p className="mt-2 break-all text-sm font-medium text-white">{facts.asset.name}</p>
            <p className="mt-1 break-words text-[13px] text-slate-400">{facts.asset.reason}</p>
            <p className="mt-2 text-[13px] text-slate-300">
              {facts.asset.installType === "archive"
                ? "This archive will be unpacked and installed."
                : "This installer will be used for download/install."}
            </p>
          </div>
        ) : null}
        {facts.isScript ? (
          <div data-testid="script-instructions" className="space-y-2 text-sm text-slate-300">
            <p>Scripts are copied into the OBS scripts directory.</p>
            <p>
              {"After install: open OBS, go to "}
              <strong className="font-semibold text-white">Tools → Scripts</strong>
              {", click"}
              {" "}
              <strong className="font-semibold text-white">+</strong>
              {", and select the installed file."}
            </p>
            {record?.downloadPath ? <CopyablePath value={record.downloadPath} /> : null}
          </div>
        ) : null}
        {record?.backup ? (
          <p className="text-sm text-slate-300">
            This managed install kept a rollback snapshot before overwriting existing files.
          </p>
        ) : null}
      </section>

      {entry.installInstructions.length > 0 ? (
        <section data-testid="install-instructions" className="mt-6">
          <h2 className="text-base font-semibold text-white">Standardized install instructions</h2>
          <ol className="mt-3 list-decimal space-y-1 pl-5 text-sm text-slate-300">
            {entry.installInstructions.map((step, index) => (
              <li key={`${index}-${step}`}>{step}</li>
            ))}
          </ol>
        </section>
      ) : null}

      {entry.obsFollowupSteps.length > 0 ? (
        <DetailCard title="OBS follow-up steps" tone="amber" testId="obs-followup-steps" className="mt-6">
          <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-300">
            {entry.obsFollowupSteps.map((step, index) => (
              <li key={`${index}-${step}`}>{step}</li>
            ))}
          </ol>
        </DetailCard>
      ) : null}

      {facts.themeNote ? (
        <DetailCard title="Theme compatibility note" tone="amber" testId="theme-note" className="mt-6">
          <p className="text-sm text-slate-300">
            {"This theme was installed into your OBS themes folder, but the package only includes a legacy "}
            <code>.qss</code>
            {" theme file. Recent OBS builds use "}
            <code>.obt</code>
            {" /"}
            {" "}
            <code>.ovt</code>
            {" theme descriptors, so this theme may not appear in OBS even after a restart."}
          </p>
        </DetailCard>
      ) : null}

      {locations.length > 0 ? (
        <InstalledLocationsCard
          className="mt-6"
          title="Installed location"
          description={
            theme
              ? "Installed as an OBS theme package. These are the tracked theme locations on this machine."
              : "These are the tracked install locations for the current resource."
          }
          locations={locations}
          onOpen={props.onRevealPath}
        />
      ) : null}

      {entryFiles.length > 0 ? (
        <section data-testid="entry-files" className="mt-6">
          <h2 className="text-base font-semibold text-white">Installed entry files</h2>
          <div className="mt-3 space-y-4">
            {entryFiles.map((file) => (
              <div key={file.role} className="space-y-2">
                <p className="text-sm font-medium text-white">{file.label}</p>
                <CopyablePath value={file.absolutePath} />
                <CopyablePath value={file.fileUrl} copyLabel="file URL" />
              </div>
            ))}
          </div>
        </section>
      ) : null}

      {showMoreChoices ? (
        <div data-testid="other-install-choices" className="mt-6 flex flex-wrap gap-3">
          {facts.otherPackages.map((pkg) => (
            <Button key={pkg.id} variant="secondary" onClick={() => props.onInstallPackage(pkg)}>
              {pkg.label}
            </Button>
          ))}
          {assetCount > 1 ? (
            <Button variant="secondary" onClick={props.onToggleShowAll}>
              Choose another release asset
            </Button>
          ) : null}
        </div>
      ) : null}
    </DetailCard>
  );
}
