import { ArrowLeft, LifeBuoy, Search, Settings } from "lucide-react";
import { useLocation, useNavigate } from "react-router-dom";
import { Button } from "../components/Button";
import { KeyHint } from "../components/KeyHint";
import type { ObsDetectionState } from "../lib/types";
import { appStore } from "../store";
import { ObsStatusBadge } from "./ObsStatusBadge";

/** The wide button that opens the palette; shows the catalog search while one is set. */
function PaletteOpener({ onOpen }: { onOpen: (query: string) => void }) {
  const searchQuery = appStore((state) => state.searchQuery);
  const hasQuery = searchQuery.trim() !== "";
  return (
    <button
      type="button"
      data-testid="palette-opener"
      title="Open command palette (Ctrl/Cmd+K or /)"
      onClick={() => onOpen(appStore.getState().searchQuery)}
      className="flex h-10 min-w-0 max-w-xl flex-1 items-center gap-3 rounded-xl border border-white/10 bg-white/[0.03] px-3 text-left text-sm transition-colors hover:bg-white/[0.05]"
    >
      <Search className="h-4 w-4 shrink-0 text-slate-500" aria-hidden="true" />
      <span className={hasQuery ? "min-w-0 flex-1 truncate text-white" : "min-w-0 flex-1 truncate text-slate-500"}>
        {hasQuery ? searchQuery : "Search plugins, commands, and navigation"}
      </span>
      <span className="hidden shrink-0 items-center gap-1.5 md:flex">
        <KeyHint keys={["Ctrl/Cmd", "K"]} />
        <span className="text-[11px] text-slate-500">or</span>
        <KeyHint keys={["/"]} />
      </span>
    </button>
  );
}

export interface FrameHeaderProps {
  detection: ObsDetectionState | null | undefined;
  onOpenPalette: (query: string) => void;
}

export function FrameHeader({ detection, onOpenPalette }: FrameHeaderProps) {
  const navigate = useNavigate();
  const { pathname } = useLocation();

  const goBack = () => {
    if (window.history.length > 1) {
      navigate(-1);
    } else {
      navigate("/");
    }
  };

  return (
    <header
      data-testid="frame-header"
      className="flex shrink-0 items-center gap-3 border-b border-white/10 px-4 py-3 sm:px-6"
    >
      {pathname !== "/" ? (
        <Button variant="ghost" size="sm" onClick={goBack}>
          <ArrowLeft className="h-4 w-4" aria-hidden="true" />
          Back
        </Button>
      ) : null}
      <PaletteOpener onOpen={onOpenPalette} />
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <ObsStatusBadge detection={detection} />
        <Button variant="ghost" size="sm" title="Open support (Alt+6)" onClick={() => navigate("/feedback")}>
          <LifeBuoy className="h-4 w-4" aria-hidden="true" />
          <span className="hidden sm:inline">Support</span>
        </Button>
        <Button
          variant="ghost"
          size="sm"
          title="Open settings (Ctrl/Cmd+, or Alt+5)"
          onClick={() => navigate("/settings")}
        >
          <Settings className="h-4 w-4" aria-hidden="true" />
          <span className="hidden sm:inline">Settings</span>
          <KeyHint keys={["Ctrl/Cmd", ","]} className="hidden xl:inline-flex" />
        </Button>
      </div>
    </header>
  );
}
