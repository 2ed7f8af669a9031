import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Badge, type BadgeTone } from "./Badge";
import { KeyHint } from "./KeyHint";
import { PluginIcon } from "./PluginIcon";

describe("Badge", () => {
  it.each<BadgeTone>(["neutral", "primary", "success", "script", "verified", "warning", "danger"])(
    "tone %s uses its badge class",
    (tone) => {
      render(<Badge tone={tone}>Label</Badge>);
      expect(screen.getByText("Label")).toHaveClass(`badge-tone-${tone}`);
    },
  );

  it("is neutral by default", () => {
    render(<Badge>Removed</Badge>);
    expect(screen.getByText("Removed")).toHaveClass("badge-tone-neutral");
  });
});

describe("KeyHint", () => {
  it("shows each key as a key cap with + between, hidden from assistive technology", () => {
    const { container } = render(<KeyHint keys={["⌘", "Shift", "K"]} />);
    const hint = container.firstElementChild as HTMLElement;
    expect(hint).toHaveAttribute("aria-hidden", "true");
    expect(Array.from(hint.querySelectorAll("kbd")).map((key) => key.textContent)).toEqual(["⌘", "Shift", "K"]);
    expect(hint).toHaveTextContent("⌘+Shift+K");
  });
});

describe("PluginIcon", () => {
  it.each([
    ["motion", "motion", "lucide-move"],
    ["automation", "automation", "lucide-workflow"],
    ["broadcast", "broadcast", "lucide-radio-tower"],
    ["music", "music", "lucide-music"],
    ["effects", "effects", "lucide-wand-sparkles"],
    ["rocket", "default", "lucide-puzzle"],
    ["toString", "default", "lucide-puzzle"],
    [null, "default", "lucide-puzzle"],
  ])("key %j draws the %s icon", (iconKey, drawn, lucideClass) => {
    const { container } = render(<PluginIcon iconKey={iconKey} className="h-5 w-5" />);
    const svg = container.querySelector("svg");
    expect(svg).toHaveAttribute("data-icon", drawn);
    expect(svg).toHaveClass(lucideClass, "h-5", "w-5");
  });

  it("keeps its svg element when drawn again for another key, redrawing only the shapes", () => {
    const { container, rerender } = render(<PluginIcon iconKey="motion" className="h-5 w-5" />);
    const svg = container.querySelector("svg");
    rerender(<PluginIcon iconKey="music" className="h-5 w-5" />);
    expect(container.querySelector("svg")).toBe(svg);
    expect(svg).toHaveAttribute("data-icon", "music");
    expect(svg).toHaveClass("lucide-music");
    expect(svg).not.toHaveClass("lucide-move");
    expect(svg?.innerHTML).toBe(render(<PluginIcon iconKey="music" className="h-5 w-5" />).container.querySelector("svg")?.innerHTML);
  });

  it("gives every known key its own icon", () => {
    const drawn = ["motion", "automation", "broadcast", "music", "effects", "other"].map(
      (iconKey) => render(<PluginIcon iconKey={iconKey} />).container.querySelector("svg")?.innerHTML,
    );
    expect(new Set(drawn).size).toBe(drawn.length);
  });
});
