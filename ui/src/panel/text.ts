// Server texts (notices, plan descriptions, ticket messages) made plain.
// The results are put into text nodes only, never parsed as markup.

export const EMPTY_TEXT = "暂无详细内容";

/** One line of at most 180 characters: tags and non-breaking-space entities gone, white space collapsed. */
export function summaryText(html: unknown, limit = 180): string {
  const text = String(html ?? "")
    .replace(/<[^>]*>/g, " ")
    .replace(/&nbsp;|&#160;/gi, " ")
    .replace(/\s+/g, " ")
    .trim();
  return text === "" ? EMPTY_TEXT : [...text].slice(0, limit).join("");
}

/** A readable body: line breaks and paragraph ends become new lines, other tags go, five entities are decoded. */
export function bodyText(html: unknown): string {
  const text = String(html ?? "")
    .replace(/\r\n?/g, "\n")
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/p\s*>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;|&#160;/gi, " ")
    .replace(/&lt;/gi, "<")
    .replace(/&gt;/gi, ">")
    .replace(/&amp;/gi, "&")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return text === "" ? EMPTY_TEXT : text;
}
