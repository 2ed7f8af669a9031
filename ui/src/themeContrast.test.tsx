import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Badge, type BadgeTone } from "./components/Badge";
import { loadStore, renderScreen } from "./test/screenTestSupport";
import { SettingsPage } from "./features/settings";
import { SupportPage } from "./features/support";
import { InstallStatusBanner } from "./features/install";
import { SetupScreen } from "./features/setup";
import { configuredSettings, makeBootstrapPayload, makeDetection } from "./test/fakeBridge";
import { buildStylesheet, classLayers, contrastRatio, parseColour, type Theme } from "./test/themeStyles";

// The colours come from the style sheet the page is built with: the theme
// tokens, remaps and component classes of index.css and the Tailwind palette
// of the page's configuration, for the classes the components really render.

const themes: Theme[] = ["dark", "light"];
const tones: BadgeTone[] = ["neutral", "primary", "success", "script", "verified", "warning", "danger"];
// Where badges sit: on the window's background, on the strong background of
// panels and dialogs, and on a card.
const surfaces = [
  { name: "the window", classes: [] as string[] },
  { name: "a panel", classes: ["bg-background-dark"] },
  { name: "a card", classes: ["bg-white/[0.03]"] },
];

const AA = 4.5;

function allClasses(): Set<string> {
  const names = new Set<string>();
  document.querySelectorAll("[class]").forEach((element) => element.classList.forEach((name) => names.add(name)));
  return names;
}

const settings = configuredSettings;

describe.each(themes)("%s theme", (theme) => {
  it("every badge tone reads at 4.5:1 on every surface", async () => {
    render(
      <>
        {surfaces.map((surface) => (
          <div key={surface.name} data-surface={surface.name} className={surface.classes.join(" ")}>
            {tones.map((tone) => (
              <Badge key={tone} tone={tone}>
                {tone}
              </Badge>
            ))}
          </div>
        ))}
      </>,
    );
    const sheet = await buildStylesheet(allClasses());
    const rows = [...document.querySelectorAll("[data-surface] > span")].map((badge) => {
      const { text, background } = sheet.colours(theme, classLayers(badge));
      return { badge: badge.textContent, surface: badge.parentElement!.dataset.surface, ratio: contrastRatio(text, background) };
    });
    expect(rows).toHaveLength(tones.length * surfaces.length);
    expect(rows.filter((row) => row.ratio < AA)).toEqual([]);
  });

  it.each([
    {
      name: "the third-party notice",
      show: async () => {
        await loadStore(makeBootstrapPayload({ settings }));
        renderScreen(<SettingsPage />);
      },
      texts: ["Third-party notice", /not affiliated with or endorsed by the OBS Project/],
    },
    {
      name: "the notice of a build without a support service",
      show: async () => {
        await loadStore(makeBootstrapPayload({ supportConfigured: false }));
        renderScreen(<SupportPage />);
      },
      texts: ["Support service not configured", /This build has no support service/],
    },
  ])("$name reads at 4.5:1", async ({ show, texts }) => {
    await show();
    const sheet = await buildStylesheet(allClasses());
    for (const text of texts) {
      const element = screen.getByText(text);
      const { text: colour, background } = sheet.colours(theme, classLayers(element));
      expect(contrastRatio(colour, background), String(text)).toBeGreaterThanOrEqual(AA);
    }
  });

  it("progress tracks stand out from the card they lie on", async () => {
    render(
      <>
        <SetupScreen detection={makeDetection()} busy={false} onAccept={() => {}} onChoose={() => {}} onDetect={() => {}} />
        <InstallStatusBanner
          pluginName="Tuna"
          progress={{ pluginId: "tuna", stage: "downloading", progress: 30, message: "Downloading", detail: null, terminal: false }}
          lastReply={null}
          onOpenDetails={() => {}}
        />
      </>,
    );
    const sheet = await buildStylesheet(allClasses());
    const bars = [screen.getByTestId("setup-progress-bar"), ...document.querySelectorAll('[data-testid="install-banner"] .h-full')];
    expect(bars).toHaveLength(2);
    for (const bar of bars) {
      const track = bar.parentElement!;
      const behind = sheet.colours(theme, classLayers(track.parentElement!)).background;
      const fill = sheet.colours(theme, classLayers(track)).background;
      expect(contrastRatio(fill, behind)).toBeGreaterThanOrEqual(1.3);
    }
  });

  it("check boxes take the accent colour, as the buttons and switches around them do", async () => {
    await loadStore(makeBootstrapPayload({ settings }));
    renderScreen(<SettingsPage />);
    const sheet = await buildStylesheet(allClasses());
    const boxes = screen.getAllByRole("checkbox");
    expect(boxes.length).toBeGreaterThan(0);
    const accent = parseColour(`rgb(${sheet.tokens(theme).get("--accent-rgb")})`);
    for (const box of boxes) {
      const value = sheet.declared(theme, [...box.classList], "accent-color");
      expect(value && parseColour(value)).toEqual(accent);
    }
  });
});
