// A country's flag: an image where the page ships one, else the flag emoji
// (drawn by the embedded flag font).
import { flagEmoji } from "./labels";
import hk from "flag-icons/flags/4x3/hk.svg?url";
import sg from "flag-icons/flags/4x3/sg.svg?url";
import jp from "flag-icons/flags/4x3/jp.svg?url";
import tw from "flag-icons/flags/4x3/tw.svg?url";
import us from "flag-icons/flags/4x3/us.svg?url";
import gb from "flag-icons/flags/4x3/gb.svg?url";
import kr from "flag-icons/flags/4x3/kr.svg?url";
import de from "flag-icons/flags/4x3/de.svg?url";

const images: Record<string, string> = { HK: hk, SG: sg, JP: jp, TW: tw, US: us, GB: gb, KR: kr, DE: de };

export function Flag({ code }: { code: string | null }) {
  if (!code) return null;
  if (Object.hasOwn(images, code)) return <img className="flag" src={images[code]} alt="" width={20} height={15} />;
  return <span className="flag-emoji" aria-hidden="true">{flagEmoji(code)}</span>;
}
