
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
