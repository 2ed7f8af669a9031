import { ClipboardCopy, ExternalLink, RotateCcw, TriangleAlert } from "lucide-react";
import { ActionButton } from "../../components/Action";

export interface InstallErrorCardProps {
  pluginName?: string | null;
  message?: string | null;
  logs?: string | null;
  onRetry?: () => void;
  /** Present when there is something to copy. */
  onCopyLogs?: () => void;
  onReportIssue?: () => void;
}

/**
 * The failed install: what went wrong, its logs and the ways on. Laid out like
 * the shared error card (danger tone), with the plugin's name set in bold.
 */
export function InstallErrorCard({ pluginName, message, logs, onRetry, onCopyLogs, onReportIssue }: InstallErrorCardProps) {
  const name = pluginName?.trim();
  return (
    <div
      role="alert"
      data-testid="install-error-card"
      className="w-full rounded-2xl border border-white/10 bg-white/[0.03] p-6 shadow-panel"
    >
      <div className="flex items-start gap-4">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-red-500/10 text-red-400">
          <TriangleAlert className="h-5 w-5" aria-hidden="true" />
        </div>
        <div className="min-w-0 flex-1">
          <h3 className="text-base font-semibold text-white">Installation error</h3>
          <p className="mt-1 text-sm text-slate-400">
            {name ? (
              <>
                {"An unexpected error occurred while installing "}
                <strong className="font-semibold text-white">{name}</strong>
                {"."}
              </>
            ) : (
              "An unexpected error occurred while finishing the install workflow."
            )}
          </p>
          {message ? (
            <p data-testid="install-error-message" className="mt-1 whitespace-pre-wrap break-words text-sm text-slate-300">
              {message}
            </p>
          ) : null}
        </div>
      </div>
      {logs ? (
        <pre
          data-testid="install-error-logs"
          className="ui-code-block mt-4 max-h-64 overflow-auto whitespace-pre-wrap break-words rounded-xl p-4 text-[13px]"
        >
          {logs}
        </pre>
      ) : null}
      {onRetry || onCopyLogs ? (
        <div className="mt-5 flex flex-wrap items-center gap-3">
          {onRetry ? (
            <ActionButton action={{ label: "Try again", icon: RotateCcw, variant: "primary", onClick: onRetry }} />
          ) : null}
          {onCopyLogs ? <ActionButton action={{ label: "Copy logs", icon: ClipboardCopy, onClick: onCopyLogs }} /> : null}
        </div>
      ) : null}
      {onReportIssue ? (
        <button
          type="button"
          onClick={onReportIssue}
          className="mt-3 inline-flex items-center gap-1.5 text-sm font-medium text-primary hover:underline"
        >
          <ExternalLink className="h-4 w-4" aria-hidden="true" />
          Report issue
        </button>
      ) : null}
    </div>
  );
}
