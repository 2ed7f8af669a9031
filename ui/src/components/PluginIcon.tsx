import { Move, Music, Puzzle, RadioTower, WandSparkles, Workflow, type IconNode } from "lucide";
import { memo } from "react";
import { Icon, type LucideIconData, type LucideIconNode, type LucideProps } from "lucide-react";

/**
 * An icon under its lucide name (and older names), with its shapes keyed by
 * their place. Every plugin icon is drawn by one component, so when a card is
 * drawn again for an entry with another icon the same `svg` element stays and
 * only the shapes that differ are replaced: a shape at a place where both
 * icons have the same kind of element is updated in place rather than built
 * anew.
 */
function drawn(name: string, node: IconNode, aliases: string[] = []): LucideIconData {
  return {
    name,
    aliases,
    node: node.map(([tag, attrs], index) => [tag, { ...attrs, key: String(index) }] as LucideIconNode),
  };
}

const ICONS = new Map<string, LucideIconData>([
  ["motion", drawn("move", Move)],
  ["automation", drawn("workflow", Workflow)],
  ["broadcast", drawn("radio-tower", RadioTower)],
  ["music", drawn("eighth-notes", Music, ["music"])],
  ["effects", drawn("wand-sparkles", WandSparkles, ["wand-2"])],
]);
const DEFAULT_ICON = drawn("puzzle", Puzzle);

export interface PluginIconProps extends Omit<LucideProps, "ref"> {
  iconKey: string | null | undefined;
}

/**
 * The built-in icon named by a catalog entry's `iconKey`; a puzzle piece for
 * any other key. Drawn again only when its key or its other props change.
 */
export const PluginIcon = memo(function PluginIcon({ iconKey, ...rest }: PluginIconProps) {
  const known = iconKey ? ICONS.get(iconKey) : undefined;
  return <Icon icon={known ?? DEFAULT_ICON} aria-hidden="true" data-icon={known ? iconKey : "default"} {...rest} />;
});
