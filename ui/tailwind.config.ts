import type { Config } from "tailwindcss";

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  // Theming is driven by `data-theme` on the root element; the class "dark" that the
  // page also sets carries no styles of its own.
  darkMode: ["selector", '[data-theme="dark"]'],
  // The defaults that transforms, rings, shadows and filters build on are set
  // only on the elements using those utilities, not on every element by a
  // universal selector: the 60-odd custom properties that it gave each
  // element made every style recalculation of the catalog list slow.
  experimental: { optimizeUniversalDefaults: true },
  theme: {
    screens: {
      sm: "640px",
      md: "768px",
      lg: "1024px",
      xl: "1280px",
    },
    extend: {
      colors: {
        primary: "#9d25f4",
        "background-dark": "#12091b",
        "on-accent": "#ffffff",
      },
      borderRadius: {
        DEFAULT: "0.25rem",
        md: "0.375rem",
        lg: "0.5rem",
        xl: "1rem",
        "2xl": "1.5rem",
        full: "9999px",
      },
      boxShadow: {
        panel: "0 18px 60px #0a05125c",
        glow: "0 0 32px #9d25f438",
        "ring-accent": "0 0 0 1px #7877ff2e",
        "ring-success": "0 0 0 1px #22c55e38",
      },
      opacity: {
        8: "0.08",
        12: "0.12",
        35: "0.35",
      },
      fontSize: {
        "2xs": ["10px", { lineHeight: "14px" }],
      },
      letterSpacing: {
        label: "0.18em",
        caps: "0.28em",
      },
    },
  },
  plugins: [],
} satisfies Config;
