import { classNames } from "../../lib/classNames";
import { installSteps } from "./installRules";

export interface InstallStepperProps {
  stage: string;
}

/** The seven steps of an install, done up to the current stage's step. */
export function InstallStepper({ stage }: InstallStepperProps) {
  const steps = installSteps(stage);
  return (
    <ol data-testid="install-stepper" aria-label="Install steps" className="grid gap-2 sm:grid-cols-7">
      {steps.map((step) => {
        const filled = step.state !== "pending";
        return (
          <li
            key={step.number}
            data-state={step.state}
            aria-current={step.state === "active" ? "step" : undefined}
            className="flex items-center gap-2 sm:flex-col sm:items-center sm:text-center"
          >
            <span
              className={classNames(
                "flex h-7 w-7 shrink-0 items-center justify-center rounded-full border text-[12px] font-semibold",
                filled ? "border-primary bg-primary text-on-accent" : "border-white/20 text-slate-500",
                step.state === "active" && "ring-4 ring-primary/30",
              )}
            >
              {step.number}
            </span>
            <span
              className={classNames(
                "text-[12px] leading-4",
                step.state === "active" ? "font-semibold text-white" : filled ? "text-slate-300" : "text-slate-500",
              )}
            >
              {step.label}
            </span>
          </li>
        );
      })}
    </ol>
  );
}
