import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { resetSupportDraft } from "../features/support";

afterEach(() => {
  cleanup();
  resetSupportDraft();
  delete window.kestrova;
});
