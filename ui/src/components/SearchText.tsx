/** A search text quoted inside a sentence, in the accent colour. */
export function SearchText({ text }: { text: string }) {
  return <span data-testid="search-text" className="text-primary">{`“${text}”`}</span>;
}
