import { describe, expect, it } from "vitest";
import { countryName, flagEmoji, parseNodeLabel } from "./labels";

describe("node labels", () => {
  it.each([
    ["🇭🇰 HK 香港 01", "HK", "香港 01"],
    ["🇯🇵HK-东京", "JP", "东京"],
    ["🇺🇸 美国 02 🇺🇸", "US", "美国 02"],
    ["UK 伦敦 01", "GB", "伦敦 01"],
    ["uk-London", "GB", "London"],
    ["SG|Premium", "SG", "Premium"],
    ["JP[2x] Osaka", "JP", "2x] Osaka"],
    ["HK香港", "HK", "香港"],
    ["XX 01", null, "XX 01"],
    ["UK", null, "UK"],
    ["HKG 01", null, "HKG 01"],
    ["香港 IPLC", "HK", "香港 IPLC"],
    ["港 01", "HK", "港 01"],
    ["狮城 03", "SG", "狮城 03"],
    ["台灣 01", "TW", "台灣 01"],
    ["大阪 01", "JP", "大阪 01"],
    ["洛杉矶", "US", "洛杉矶"],
    ["首尔", "KR", "首尔"],
    ["大陆中转", "CN", "大陆中转"],
    ["Ｈｏｍｅ", null, "Home"],
    ["剩余流量：120 GB", null, "自动选择"],
    ["到期时间 2026-01-01", null, "自动选择"],
    ["过期时间:2026", null, "自动选择"],
    ["流量:10G", null, "自动选择"],
    ["官网：example", null, "自动选择"],
    ["官方: 群", null, "自动选择"],
    ["流量王 01", null, "流量王 01"],
    ["🇭🇰 剩余流量：1G", null, "自动选择"],
    ["", null, "自动选择"],
    ["🇭🇰", null, "自动选择"],
  ])("%j → %s %j", (name, country, label) => {
    expect(parseNodeLabel(name)).toEqual({ country, label });
  });

  it("keeps one flag when the emoji and the code agree", () => {
    const parsed = parseNodeLabel("🇭🇰 HK 01");
    expect(parsed).toEqual({ country: "HK", label: "01" });
    expect(parsed.label).not.toContain("HK");
  });

  it.each([
    ["HK", "香港"],
    ["MO", "澳门"],
    ["TW", "台湾"],
    ["JP", "日本"],
  ])("country name of %s", (code, name) => {
    expect(countryName(code)).toBe(name);
  });

  it("draws a code as its flag emoji", () => {
    expect(flagEmoji("gb")).toBe("🇬🇧");
  });
});
