import { Music, Puzzle, RadioTower, Move, WandSparkles, Workflow, type LucideIcon, type LucideProps } from "lucide-react";

const ICONS = new Map<string, LucideIcon>([
  ["motion", Move],
  ["automation", Workflow],
  ["broadcast", RadioTower],
  ["music", Music],
  ["effects", WandSparkles],
]);

export interface PluginIconProps extends Omit<LucideProps, "ref"> {
  iconKey: string | null | undefined;
}

/** The built-in icon named by a catalog entry's `iconKey`; a puzzle piece for any other key. */
export function PluginIcon({ iconKey, ...rest }: PluginIconProps) {
  const known = iconKey ? ICONS.get(iconKey) : undefined;
  const Icon = known ?? Puzzle;
  return <Icon aria-hidden="true" data-icon={known ? iconKey : "default"} {...rest} />;
}
