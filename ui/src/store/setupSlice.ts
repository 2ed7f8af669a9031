// Finding OBS Studio: automatic detection, the folder chooser and a typed path.

import { desktopApi, toErrorMessage } from "../lib/desktopApi";
import { FALLBACK, type ActionOutcome, type AppSlice } from "./sliceKit";

export interface SetupFields {
  isSetupWorking: boolean;
}

export interface SetupActions {
  detectObs(): Promise<ActionOutcome>;
  chooseObsDirectory(): Promise<ActionOutcome>;
  saveObsPath(path: string): Promise<ActionOutcome>;
}

export type SetupSlice = SetupFields & SetupActions;

export function initialSetupFields(): SetupFields {
  return { isSetupWorking: false };
}

export const createSetupSlice: AppSlice<SetupSlice> = (set, get) => ({
  ...initialSetupFields(),

  async detectObs() {
    set({ isSetupWorking: true });
    try {
      get().applyDetection(await desktopApi.detectObs());
      return {};
    } catch (error) {
      return { error: toErrorMessage(error, FALLBACK.detectObs) };
    } finally {
      set({ isSetupWorking: false });
    }
  },

  async chooseObsDirectory() {
    set({ isSetupWorking: true });
    try {
      const detection = await desktopApi.chooseObsDirectory();
      get().applyDetection(detection);
      if (detection.storedPath) {
        await get().loadApp();
      }
      return {};
    } catch (error) {
      return { error: toErrorMessage(error, FALLBACK.chooseObsDirectory) };
    } finally {
      set({ isSetupWorking: false });
    }
  },

  async saveObsPath(path) {
    set({ isSetupWorking: true });
    try {
      const detection = await desktopApi.saveObsPath(path);
      get().applyDetection(detection);
      if (!detection.storedPath) {
        return { error: toErrorMessage(detection.message, FALLBACK.saveObsPath) };
      }
      await get().loadApp();
      return {};
    } catch (error) {
      return { error: toErrorMessage(error, FALLBACK.saveObsPath) };
    } finally {
      set({ isSetupWorking: false });
    }
  },
});
