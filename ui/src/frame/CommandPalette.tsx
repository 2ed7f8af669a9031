import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Search, SearchX } from "lucide-react";
import { Badge } from "../components/Badge";
import { EmptyState } from "../components/EmptyState";
import { useModalFocus } from "../components/modalFocus";
import { OVERLAY_BACKDROP, OVERLAY_LAYER } from "../components/overlayLayers";
import { PluginIcon } from "../components/PluginIcon";
import { useToastClearance } from "../components/toastPlacement";
import { classNames } from "../lib/classNames";
import { activeIndexOf, nextEnabledIndex, type PaletteIcon, type PaletteItem, type PaletteSection } from "./palette";

export interface CommandPaletteProps {
  open: boolean;
  query: string;
  sections: readonly PaletteSection[];
  onClose: () => void;
  onQueryChange: (query: string) => void;
}

function ItemIcon({ icon }: { icon: PaletteIcon | undefined }) {
  if (!icon) {
    return null;
  }
  if (icon.kind === "image") {
    return <img src={icon.url} alt={icon.alt} loading="lazy" className="h-full w-full rounded-lg object-cover" />;
  }
  if (icon.kind === "plugin") {
    return <PluginIcon iconKey={icon.iconKey} className="h-4 w-4" />;
  }
  const Icon = icon.icon;
  return <Icon className="h-4 w-4" aria-hidden="true" />;
}

/** The modal search over plugins, navigation and commands. */
export function CommandPalette({ open, query, sections, onClose, onQueryChange }: CommandPaletteProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const overlay = useRef<HTMLDivElement>(null);
  // Escape is handled with the list keys below.
  useModalFocus("palette", open, overlay, { initialFocus: inputRef });
  const toastClearance = useToastClearance();
  const [remembered, setRemembered] = useState(0);

  const items = useMemo(() => sections.flatMap((section) => section.items), [sections]);
  const active = activeIndexOf(items, remembered);

  // Latest values for the window listener, which is added once per opening.
  const latest = useRef({ items, active, onClose });
  latest.current = { items, active, onClose };

  useEffect(() => {
    if (!open) {
      return;
    }
    setRemembered(0);
    const input = inputRef.current;
    input?.focus();
    input?.select();

    const onKeyDown = (event: KeyboardEvent) => {
      const { items: list, active: current, onClose: close } = latest.current;
      switch (event.key) {
        case "Escape":
          event.preventDefault();
          close();
          break;
        case "ArrowDown":
        case "ArrowUp":
          event.preventDefault();
          if (list.length > 0) {
            setRemembered(nextEnabledIndex(list, current, event.key === "ArrowDown" ? 1 : -1));
          }
          break;
        case "Enter": {
          if (event.isComposing) {
            return;
          }
          event.preventDefault();
          const item = list[current];
          if (item && !item.disabled) {
            item.run();
            close();
          }
          break;
        }
        default:
          break;
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open]);

  useEffect(() => {
    if (!open) {
      return;
    }
    const element = listRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    element?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  if (!open) {
    return null;
  }

  const choose = (item: PaletteItem) => {
    if (item.disabled) {
      return;
    }
    item.run();
    onClose();
  };

  let index = -1;
  const activeId = items[active] ? `palette-item-${active}` : undefined;

  return (
    <div
      ref={overlay}
      className={classNames(OVERLAY_BACKDROP, OVERLAY_LAYER.commandPalette, "flex items-start justify-center p-4 pt-[12vh]")}
      onClick={(event) => {
        if (event.target === event.currentTarget) {
          onClose();
        }
      }}
      data-testid="command-palette-backdrop"
    >
      <div
        ref={toastClearance}
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        data-testid="command-palette"
        className="flex max-h-[70vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl border border-white/10 bg-background-dark shadow-panel"
      >
        <div className="flex items-center gap-3 border-b border-white/10 px-4">
          <Search className="h-4 w-4 shrink-0 text-slate-500" aria-hidden="true" />
          <input
            ref={inputRef}
            type="text"
            value={query}
            placeholder="Search commands, plugins, and navigation"
            aria-label="Search commands, plugins, and navigation"
            aria-controls="command-palette-list"
            aria-activedescendant={activeId}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => {
              setRemembered(0);
              onQueryChange(event.target.value);
            }}
            onKeyDown={(event: ReactKeyboardEvent<HTMLInputElement>) => {
              // Arrow keys move through the list rather than the caret.
              if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                event.preventDefault();
              }
            }}
            className="h-14 min-w-0 flex-1 bg-transparent text-[15px] text-white outline-none placeholder:text-slate-500"
          />
        </div>
        <div
          ref={listRef}
          id="command-palette-list"
          role="listbox"
          aria-label="Results"
          // Reachable by Tab, so the list scrolls by keyboard too; the arrow keys work from here as from the input.
          tabIndex={0}
          className="overflow-y-auto p-2 outline-none focus-visible:ring-2 focus-visible:ring-primary/40"
        >
          {items.length === 0 ? (
            <div className="p-4">
              <EmptyState
                icon={SearchX}
                title="No results found"
                description="Try a different search term or switch back to catalog browsing."
                suggestions={["Try a broader search", "Check spelling", "Browse categories in the catalog"]}
              />
            </div>
          ) : (
            sections.map((section) => (
              <div key={section.id} role="group" aria-label={section.title} data-section={section.id} className="py-1">
                <p className="px-3 pb-1 pt-2 text-[11px] font-semibold uppercase tracking-[0.18em] text-slate-500">
                  {section.title}
                </p>
                {section.items.map((item) => {
                  index += 1;
                  const itemIndex = index;
                  const isActive = itemIndex === active;
                  return (
                    <div
                      key={item.id}
                      id={`palette-item-${itemIndex}`}
                      role="option"
                      aria-selected={isActive}
                      aria-disabled={item.disabled || undefined}
                      data-index={itemIndex}
                      data-item-id={item.id}
                      data-active={isActive || undefined}
                      onMouseMove={() => {
                        if (!item.disabled && remembered !== itemIndex) {
                          setRemembered(itemIndex);
                        }
                      }}
                      onClick={() => choose(item)}
                      className={classNames(
                        "flex items-center gap-3 rounded-xl px-3 py-2.5",
                        isActive ? "bg-primary/15" : "",
                        item.disabled ? "cursor-default opacity-50" : "cursor-pointer",
                      )}
                    >
                      <span className="flex h-9 w-9 shrink-0 items-center justify-center overflow-hidden rounded-lg border border-white/10 bg-white/[0.04] text-slate-300">
                        <ItemIcon icon={item.icon} />
                      </span>
                      <span className="min-w-0 flex-1">
                        <span className="flex items-center gap-2">
                          <span dir="auto" className="truncate text-sm font-medium text-white">
                            {item.title}
                          </span>
                          {item.badge ? <Badge>{item.badge}</Badge> : null}
                        </span>
                        {item.subtitle ? (
                          <span className="mt-0.5 block truncate text-[13px] text-slate-400">{item.subtitle}</span>
                        ) : null}
                      </span>
                      {item.shortcut ? (
                        <kbd className="shrink-0 rounded-md border border-white/10 bg-white/[0.04] px-1.5 py-0.5 font-sans text-[11px] text-slate-400">
                          {item.shortcut}
                        </kbd>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
