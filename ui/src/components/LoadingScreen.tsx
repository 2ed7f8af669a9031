import { LoaderCircle } from "lucide-react";
import { APP_NAME } from "../lib/appInfo";

export function LoadingScreen() {
  return (
    <div data-testid="loading-screen" className="flex min-h-screen items-center justify-center p-6">
      <div
        role="status"
        aria-live="polite"
        className="flex items-center gap-3 rounded-2xl border border-white/10 bg-white/[0.04] px-6 py-5 shadow-panel"
      >
        <LoaderCircle className="h-5 w-5 animate-spin text-primary" aria-hidden />
        <span className="text-sm font-medium text-white">{`Loading ${APP_NAME}…`}</span>
      </div>
    </div>
  );
}
