// Fixed texts of the service availability page.
import { brand } from "../brand";

export const unlockServices = [
  { id: "bilibili-mainland", name: "哔哩哔哩大陆", region: "中国大陆" },
  { id: "bilibili-hk-tw", name: "哔哩哔哩港澳台", region: "港澳台" },
  { id: "bahamut", name: "Bahamut Anime", region: "台湾" },
  { id: "chatgpt", name: "ChatGPT Web", region: "全球" },
  { id: "claude", name: "Claude", region: "全球" },
  { id: "disney-plus", name: "Disney+", region: "全球" },
  { id: "gemini", name: "Gemini", region: "全球" },
  { id: "netflix", name: "Netflix", region: "全球" },
  { id: "prime-video", name: "Prime Video", region: "全球" },
  { id: "spotify", name: "Spotify", region: "全球" },
  { id: "tiktok", name: "TikTok", region: "全球" },
  { id: "youtube-premium", name: "YouTube Premium", region: "全球" },
] as const;

export const unlockTexts = {
  title: "服务可用性",
  note: "通过当前线路检测入口，不代表账号播放、地区权益或 DRM 权限。",
  connectFirst: `请先连接代理。测试请求不会绕过${brand.name}的本地代理。`,
  testAll: "测试全部",
  testOne: "测试",
  notConnected: "请先连接代理后再测试",
  initial: "尚未测试",
  requesting: "正在通过当前节点请求…",
  failed: "测试失败，请稍后重试",
  detailIdle: "未测试",
  detailTesting: "请求中…",
  msSuffix: " ms",
  status: {
    supported: "入口可访问",
    unsupported: "入口被拒绝",
    failed: "测试失败",
    testing: "测试中",
    idle: "未测试",
  } as Record<string, string>,
};
