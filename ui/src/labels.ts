// Node names as shown: a country (flag) and a label.
import { proxiesTexts } from "./texts/proxies";

export interface NodeLabel {
  country: string | null;
  label: string;
}

const FLAG_PAIR = /[\u{1F1E6}-\u{1F1FF}]{2}/gu;
const LEADING_FLAG = /^\s*([\u{1F1E6}-\u{1F1FF}])([\u{1F1E6}-\u{1F1FF}])/u;
const CODES = "HK SG JP TW MO US GB UK KR DE FR NL CA AU RU IN MY TH VN PH TR CN".split(" ");
const SEPARATOR = "[\\s\\-_|·:/\\[\\]]";
const CODE_PREFIX = new RegExp(`^([A-Za-z]{2})(?=${SEPARATOR}|[\\u3400-\\u9fff])${SEPARATOR}*`);

const CHINESE_PREFIXES: [string, string[]][] = [
  ["HK", ["香港", "港"]],
  ["SG", ["新加坡", "狮城"]],
  ["TW", ["台湾", "台灣"]],
  ["MO", ["澳门", "澳門"]],
  ["JP", ["日本", "东京", "大阪"]],
  ["US", ["美国", "美國", "洛杉矶", "纽约"]],
  ["GB", ["英国", "英國", "伦敦"]],
  ["KR", ["韩国", "韓國", "首尔"]],
  ["DE", ["德国", "德國"]],
  ["FR", ["法国"]],
  ["CA", ["加拿大"]],
  ["AU", ["澳大利亚"]],
  ["MY", ["马来西亚"]],
  ["TH", ["泰国"]],
  ["VN", ["越南"]],
  ["CN", ["中国", "中國", "大陆"]],
];

const INFORMATION_ENTRY = /^(剩余流量|到期时间|过期时间|(流量|官网|官方)[:：])/;

const indicator = (symbol: string) => String.fromCharCode(symbol.codePointAt(0)! - 0x1f1e6 + 65);

export function parseNodeLabel(name: string): NodeLabel {
  let country: string | null = null;
  const flag = LEADING_FLAG.exec(name);
  if (flag) country = indicator(flag[1]) + indicator(flag[2]);
  let rest = name.replace(FLAG_PAIR, "").trim().normalize("NFKC");

  const code = CODE_PREFIX.exec(rest);
  if (code) {
    const upper = code[1].toUpperCase();
    if (CODES.includes(upper)) {
      country ??= upper === "UK" ? "GB" : upper;
      rest = rest.slice(code[0].length);
    }
  }
  if (country === null) {
    const hit = CHINESE_PREFIXES.find(([, prefixes]) => prefixes.some((prefix) => rest.startsWith(prefix)));
    if (hit) country = hit[0];
  }
  if (rest === "" || INFORMATION_ENTRY.test(rest)) return { country: null, label: proxiesTexts.autoSelect };
  return { country, label: rest };
}

const OWN_REGION_NAMES: Record<string, string> = { HK: "香港", MO: "澳门", TW: "台湾" };
let regionNames: Intl.DisplayNames | null | undefined;

export function countryName(code: string): string {
  if (Object.hasOwn(OWN_REGION_NAMES, code)) return OWN_REGION_NAMES[code];
  if (regionNames === undefined) {
    try {
      regionNames = new Intl.DisplayNames(["zh-CN"], { type: "region" });
    } catch {
      regionNames = null;
    }
  }
  try {
    return regionNames?.of(code) ?? code;
  } catch {
    return code;
  }
}

export function flagEmoji(code: string): string {
  return [...code.toUpperCase()].map((c) => String.fromCodePoint(0x1f1e6 + c.charCodeAt(0) - 65)).join("");
}
