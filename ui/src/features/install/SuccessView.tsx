import { CopyablePath } from "../../components/CopyablePath";
import { InstalledLocationsCard } from "../../components/InstalledLocationsCard";
import {
  installLocations,
  isThemeEntry,
  primaryEntryLocations,
  themeFormat,
} from "../../lib/catalogRules";
import { isFollowUpNeeded, isScriptInstall, textOrNull } from "./installRules";
import { Actions, OutcomeBox, SectionCard, type PhaseViewProps } from "./panelParts";

function ScriptInstalled({ reply }: Pick<PhaseViewProps, "reply">) {
  const installedRecord = reply?.installedPlugin ?? null;
  const isScript = installedRecord?.sourceType === "script";
  const filePath = isScript ? textOrNull(reply?.downloadPath) ?? textOrNull(installedRecord.downloadPath) : null;
  return (
    <>
      <OutcomeBox tone="success">
        <p>The script was copied to your OBS scripts directory.</p>
        <p>
          {"In OBS: "}
          <strong className="font-semibold text-white">Tools → Scripts → + → select the file</strong>
          {"."}
        </p>
      </OutcomeBox>
      {isScript ? (
        <SectionCard title="Installed file path" testId="install-script-path">
          {filePath ? <CopyablePath value={filePath} /> : null}
        </SectionCard>
      ) : null}
    </>
  );
}

function locationsDescription({ entry, reply }: Pick<PhaseViewProps, "entry" | "reply">): string {
  if (!entry || !isThemeEntry(entry)) {
    return "These are the tracked install locations for the completed install.";
  }
  return themeFormat(reply?.installedPlugin ?? null) === "legacy-qss"
    ? "Installed as an OBS theme package in your OBS themes folder. This package uses the legacy .qss theme format."
    : "Installed as an OBS theme package in your OBS themes folder.";
}

function SetupSteps({ entry, reply }: Pick<PhaseViewProps, "entry" | "reply">) {
  const followupSteps = entry?.obsFollowupSteps ?? [];
  const entryFiles = primaryEntryLocations(entry, reply?.installedPlugin ?? null);
  if (followupSteps.length === 0 && entryFiles.length === 0) {
    return null;
  }
  return (
    <SectionCard title="OBS setup steps" testId="install-setup-steps">
      {followupSteps.length > 0 ? (
        <ol className="list-decimal space-y-1 pl-5 text-sm text-slate-300">
          {followupSteps.map((step, index) => (
            <li key={`${index}-${step}`}>{step}</li>
          ))}
        </ol>
      ) : null}
      {entryFiles.map((file) => (
        <div key={file.role} className="space-y-2">
          <p className="text-sm font-medium text-white">{file.label}</p>
          <CopyablePath value={file.absolutePath} displayValue={file.absolutePath} />
          <CopyablePath value={file.fileUrl} copyLabel="file URL" />
        </div>
      ))}
    </SectionCard>
  );
}

function Installed({ progress, entry, reply, onOpenLocation }: PhaseViewProps) {
  const locations = installLocations(entry, reply?.installedPlugin ?? null);
  const detail = textOrNull(progress.detail) ?? textOrNull(progress.message);
  return (
    <>
      <OutcomeBox tone={isFollowUpNeeded(reply) ? "warning" : "success"}>
        <p className="font-semibold text-white">{textOrNull(reply?.message) ?? "The install completed successfully."}</p>
        {detail ? <p>{detail}</p> : null}
      </OutcomeBox>
      {locations.length > 0 ? (
        <InstalledLocationsCard
          title="Installed location"
          description={locationsDescription({ entry, reply })}
          locations={locations}
          onOpen={onOpenLocation}
        />
      ) : null}
      <SetupSteps entry={entry} reply={reply} />
    </>
  );
}

/** The completed install: a script's instructions, or the outcome with its locations and setup steps. */
export function SuccessView(props: PhaseViewProps) {
  const { buttons } = props;
  return (
    <>
      {isScriptInstall(props.entry, props.reply) ? <ScriptInstalled reply={props.reply} /> : <Installed {...props} />}
      <Actions>
        {buttons.openLocation}
        {buttons.viewPlugin}
        {buttons.close}
      </Actions>
    </>
  );
}
