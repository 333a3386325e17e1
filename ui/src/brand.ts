// The product as the page shows it.
export const brand = {
  schemaVersion: 1,
  name: "Halvera",
  id: "quendara",
  symbol: "H",
  storagePrefix: "quendara",
  mode: "fixed-shell",
} as const;
