import { Move, Music, Puzzle, RadioTower, WandSparkles, Workflow, type IconNode } from "lucide";
import { memo } from "react";
import { Icon, type LucideIconNode, type LucideProps } from "lucide-react";

interface DrawnIcon {
  /** The icon's own class names, as lucide names its components. */
  classes: string;
  node: LucideIconNode[];
}

/**
 * An icon's shapes keyed by their place. Every plugin icon is drawn by one
 * component, so when a card is drawn again for an entry with another icon
 * the same `svg` element stays and only the shapes that differ are replaced:
 * a shape at a place where both icons have the same kind of element is
 * updated in place rather than built anew.
 */
function drawn(classes: string, node: IconNode): DrawnIcon {
  return {
    classes,
    node: node.map(([tag, attrs], index) => [tag, { ...attrs, key: String(index) }] as LucideIconNode),
  };
}

const ICONS = new Map<string, DrawnIcon>([
  ["motion", drawn("lucide-move", Move)],
  ["automation", drawn("lucide-workflow", Workflow)],
  ["broadcast", drawn("lucide-radio-tower", RadioTower)],
  ["music", drawn("lucide-eighth-notes lucide-music", Music)],
  ["effects", drawn("lucide-wand-sparkles lucide-wand-2", WandSparkles)],
]);
const DEFAULT_ICON = drawn("lucide-puzzle", Puzzle);

export interface PluginIconProps extends Omit<LucideProps, "ref"> {
  iconKey: string | null | undefined;
}

/**
 * The built-in icon named by a catalog entry's `iconKey`; a puzzle piece for
 * any other key. Drawn again only when its key or its other props change.
 */
export const PluginIcon = memo(function PluginIcon({ iconKey, className, ...rest }: PluginIconProps) {
  const known = iconKey ? ICONS.get(iconKey) : undefined;
  const icon = known ?? DEFAULT_ICON;
  return (
    <Icon
      iconNode={icon.node}
      aria-hidden="true"
      data-icon={known ? iconKey : "default"}
      className={className ? `${icon.classes} ${className}` : icon.classes}
      {...rest}
    />
  );
});
