import { useParams } from "react-router-dom";

export interface PlaceholderScreenProps {
  title: string;
  testId: string;
}

/** Stands in for a screen that is not built yet: its title only. */
export function PlaceholderScreen({ title, testId }: PlaceholderScreenProps) {
  return (
    <section data-testid={testId} className="p-6">
      <h1 className="text-2xl font-semibold text-white">{title}</h1>
    </section>
  );
}

/** Stands in for the plugin detail page; names the plugin of the route. */
export function PlaceholderPluginDetail() {
  const { pluginId } = useParams();
  return (
    <section data-testid="screen-plugin-detail" data-plugin-id={pluginId} className="p-6">
      <h1 className="text-2xl font-semibold text-white">Plugin details</h1>
      <p className="mt-2 font-mono text-sm text-slate-400">{pluginId}</p>
    </section>
  );
}
