// What the bridge double answers unless a test says otherwise.
export const profile = {
  nodes: [
    { name: "🇭🇰 HK 香港 01", protocol: "vmess", groupNames: ["节点选择"] },
    { name: "🇯🇵 日本 02", protocol: "trojan", groupNames: ["节点选择"] },
    { name: "新加坡 03", protocol: "fraw", groupNames: ["节点选择"] },
    { name: "UK 伦敦 04", protocol: "ss", groupNames: ["节点选择"] },
    { name: "剩余流量：120 GB", protocol: "ss", groupNames: ["节点选择"] },
  ],
  groups: [
    { name: "节点选择", type: "select", selectedNode: "🇭🇰 HK 香港 01",
      members: ["🇭🇰 HK 香港 01", "🇯🇵 日本 02", "新加坡 03", "UK 伦敦 04", "剩余流量：120 GB", "自动测速", "DIRECT"] },
    { name: "自动测速", type: "url-test", selectedNode: "🇯🇵 日本 02", members: ["🇭🇰 HK 香港 01", "🇯🇵 日本 02"] },
  ],
  ruleGroups: ["节点选择"],
  nodeCount: 5,
  groupCount: 2,
};

export const session = {
  authenticated: true,
  profile,
  proxyOnly: false,
  displayName: "测试用户",
  subscription: {
    name: "标准套餐",
    usage: { uploadBytes: 1073741824, downloadBytes: 2147483648, totalBytes: 107374182400, expiresAt: 4102444800 },
  },
};

export const disconnected = { phase: "disconnected", mode: "system_proxy", message: "未连接" };
export const connected = {
  phase: "connected", mode: "system_proxy", activeProfile: "p1", activeNode: "🇭🇰 HK 香港 01", message: "已连接", endpointPort: 7890,
};

export function defaultAnswers() {
  return {
    session_snapshot: { value: session },
    profile_snapshot: { value: profile },
    runtime_snapshot: { value: disconnected },
    runtime_environment: { value: { isolatedValidation: false, elevated: false, mixedPort: 7890, preferredPort: 7890 } },
    helper_status: { value: { availability: "ready", inUse: false, updatable: false } },
    runtime_route_mode: { value: "rule" },
    runtime_group_selections: { value: { "节点选择": "🇭🇰 HK 香港 01" } },
    runtime_configuration_matches: { value: true },
    autostart_take_resume: { value: null },
    update_status: { value: { phase: "idle" } },
    runtime_traffic: { value: { uploadTotal: 1000, downloadTotal: 5000, connectionCount: 3 } },
    runtime_network_probe: { value: { maskedIp: "203.***.***.7", country: "HK", source: "explicit_local_proxy" } },
  };
}
