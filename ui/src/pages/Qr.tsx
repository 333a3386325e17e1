// A QR code drawn as SVG rectangles: black modules on white with a margin
// of four modules.
import qrcode from "qrcode-generator";

// Contents are encoded as UTF-8 bytes.
qrcode.stringToBytes = (text: string) => Array.from(new TextEncoder().encode(text));

/** The dark modules of `content`, or null when it cannot be encoded. */
export function qrModules(content: string): boolean[][] | null {
  try {
    const code = qrcode(0, "M");
    code.addData(content);
    code.make();
    const count = code.getModuleCount();
    return Array.from({ length: count }, (_, row) => Array.from({ length: count }, (_, col) => code.isDark(row, col)));
  } catch {
    return null;
  }
}

export function QrCode({ content, label, size = 200 }: { content: string; label: string; size?: number }) {
  const modules = qrModules(content);
  if (modules === null) return null;
  const count = modules.length + 8;
  const path = modules.flatMap((row, y) => row.map((dark, x) => (dark ? `M${x + 4} ${y + 4}h1v1h-1z` : ""))).join("");
  return (
    <svg role="img" aria-label={label} width={size} height={size} viewBox={`0 0 ${count} ${count}`} shapeRendering="crispEdges">
      <rect width={count} height={count} fill="#ffffff" />
      <path d={path} fill="#000000" />
    </svg>
  );
}
