import { RefreshCw, RotateCcw, WifiOff } from "lucide-react";
import { APP_NAME } from "../lib/appInfo";
import { EmptyState } from "./EmptyState";
import { ErrorCard } from "./ErrorCard";

const CONNECTION_HINTS = ["network", "internet", "timed out", "connection", "dns"];

/** Whether a start-up error reads like a connectivity problem. */
export function isConnectionError(message: string): boolean {
  const text = message.toLowerCase();
  return CONNECTION_HINTS.some((hint) => text.includes(hint));
}

export interface BootErrorScreenProps {
  error: string;
  onRetry: () => void;
}

export function BootErrorScreen({ error, onRetry }: BootErrorScreenProps) {
  const offline = isConnectionError(error);
  return (
    <div
      data-testid="boot-error"
      data-kind={offline ? "connection" : "backend"}
      className="flex min-h-screen items-center justify-center p-6"
    >
      {offline ? (
        <EmptyState
          icon={WifiOff}
          title="No internet connection"
          description="We couldn’t reach the plugin catalog. Check your connection and try again."
          primaryAction={{ label: "Retry connection", icon: RefreshCw, variant: "primary", onClick: onRetry }}
        />
      ) : (
        <ErrorCard
          title={`${APP_NAME} could not finish loading`}
          description="The desktop backend returned this error during the initial bootstrap step."
          details={error}
          detailsTestId="boot-error-details"
          primaryAction={{ label: "Retry startup", icon: RotateCcw, variant: "primary", onClick: onRetry }}
        />
      )}
    </div>
  );
}
