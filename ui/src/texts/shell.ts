// Fixed texts of the application shell.
import { brand } from "../brand";

export const phaseLabels: Record<string, string> = {
  disconnected: "未连接",
  checking: "正在检查",
  starting: "正在连接",
  connected: "已连接",
  stopping: "正在断开",
  recovery_required: "需要恢复",
  failed: "运行异常",
};

export const shellTexts = {
  startingMessage: "正在读取运行状态",
  unreadableMessage: "暂时无法确认本机代理状态",
  checkingSession: "正在检查安全会话…",
  platform: "WINDOWS",
  platformSuffix: " CLIENT",
  accountFallbackSuffix: "用户",
  myAccount: "我的账户",
  footnote: "Windows",
  footnoteSuffix: " 专属客户端",
  settingsButton: "设置",
  navigation: "主导航",
  recoveryTitle: "系统代理需要恢复",
  recoveryBodyStart: "Windows",
  recoveryBodyMiddle: " 网络设置可能仍指向",
  recoveryBodyEnd: "，请先完成恢复。",
  recover: "恢复网络",
  recovering: "恢复中",
  viewLogs: "查看日志",
  stale: "新订阅尚未应用，自动重启没有成功，当前连接仍使用原配置。",
  retryApply: "重试应用",
  isolatedTitle: "隔离验证 · 不接管系统网络",
  isolatedPortPrefix: "本机端口 ",
  isolatedPortSuffix: " · 现有 TUN 不受影响",
  environmentFailed: "无法读取本机运行环境，请重新启动客户端。",
  shutdownVeto: "网络设置尚未安全恢复，已保留程序：",
  subscriptionApplied: "订阅已更新，代理已自动重启并应用新配置。",
  tunPrompt:
    "开启 TUN 需要一次系统授权：点「授权并开启」后 Windows 会弹出确认框。授权一次后，以后开关 TUN 不再弹窗，也不用重启客户端。",
  tunAuthorise: "授权并开启",
  tunCancel: "取消",
  tunWaiting: "正在等待系统授权，请在弹出的确认框里点「是」…",
  helperNotReady: "后台组件没有就绪。",
  tunFailedStart: "未能启用免提权 TUN",
  tunFailedEnd: "。",
  tunFailedHint: "也可以改用管理员权限重启客户端后使用 TUN。",
  relaunchFailed: "无法获取管理员权限。",
  placeholderNote: "此页面将在后续版本中提供。",
};

export const navItems = [
  { id: "dashboard", label: "连接", icon: "power" },
  { id: "proxies", label: "节点", icon: "route" },
  { id: "profiles", label: "订阅", icon: "layers" },
  { id: "traffic", label: "流量明细", icon: "chart" },
  { id: "unlock", label: "服务检测", icon: "globe", breakBefore: true },
  { id: "services", label: "服务", icon: "badge" },
  { id: "account", label: "我的", icon: "user", breakBefore: true },
  { id: "logs", label: "日志", icon: "terminal" },
  { id: "settings", label: "设置", icon: "settings" },
] as const;

export type PageId = (typeof navItems)[number]["id"];

export const connectionErrorTexts = {
  notAnObject: "连接操作未完成，请重新确认本机状态后重试。",
  tunRecovery: "TUN 网络尚未安全恢复，请先恢复网络。",
  proxyRecovery: "网络设置尚未安全恢复，已保留本机代理服务，请先恢复网络。",
  other: "连接操作未完成，请检查日志后重试。",
  byCode: {
    external_takeover: `系统代理已让渡给其他客户端，${brand.name}已断开且保留对方设置。`,
    external_settings_preserved: `系统代理已让渡给其他客户端，${brand.name}已断开且保留对方设置。`,
    proxy_apply_rolled_back: "系统代理接管未完成，已恢复原设置，可以重新连接。",
    proxy_restore_required: "网络设置尚未安全恢复，请先恢复网络。",
    proxy_restore_failed: "网络设置尚未安全恢复，请先恢复网络。",
    owned_by_other_instance: `系统代理正由另一个${brand.name}实例管理，请在该实例中断开后重试。`,
    permission_required: `当前模式需要管理员权限，请以管理员身份运行${brand.name}。`,
    tun_conflict: `检测到其他 VPN/TUN，${brand.name}未接管网络。`,
    tun_not_ready: "TUN 启动未完成，请稍后重试。",
    tun_restore_required: "TUN 网络尚未安全恢复，请先恢复网络。",
    tun_restored: "TUN 网络已恢复。",
    engine_start_failed: "代理内核未能启动，请检查日志后重试。",
    profile_invalid: "当前订阅配置不可用，请重新导入或登录。",
    runtime_unavailable: "本机代理服务暂不可用，请重新确认状态。",
    operation_superseded: "连接操作已被新的请求替代。",
  } as Record<string, string>,
};

export const accountErrorTexts: [string, string][] = [
  ["wrong_password", "当前密码不正确。"],
  ["invalid_input:new_password", "新密码需为 8–64 位，且不能包含控制字符。"],
  ["invalid_input:same_password", "新密码不能与当前密码相同。"],
  ["invalid_input:old_password", "请输入当前密码。"],
  ["invalid_input:transfer_amount", "请输入有效的划转金额。"],
  ["invalid_input:withdraw_method", "请选择提现方式。"],
  ["invalid_input:withdraw_account", "请输入有效的提现账号。"],
  ["auth_rejected", "登录状态已失效，请重新登录。"],
  ["validation_rejected", "服务端未接受提交内容，请检查后重试。"],
  ["rate_limited", "操作过于频繁，请稍后再试。"],
  ["permission_denied", "当前账号暂不能进行此操作。"],
  ["operation_rejected", "服务端未确认此操作，请刷新后核对。"],
];
export const logoutBlocked = "代理仍在运行且无法安全断开，已取消退出。请先在首页恢复网络后再退出。";

export const panelErrorTexts: Record<string, string> = {
  open_ticket_exists: "您有尚未结束的工单，暂时无法新建。请在原工单中继续沟通；原工单结束后即可新建。",
  validation_rejected: "提交内容不符合要求，请检查填写内容后重试。",
  permission_denied: "当前账号暂不能进行此操作，请确认账户权限。",
  rate_limited: "操作过于频繁，请稍后再试。",
  auth_rejected: "登录状态已过期，请重新登录后重试。",
  operation_rejected: "本次操作未被接受，请刷新记录后核对。",
  unsafe_checkout_response: "此支付方式暂不支持，请选择其他支付方式。",
};
export const panelInvalidInput = "请检查必填内容和格式后重试。";
export const panelUncertain = "暂未确认操作结果，请先刷新记录核对，勿重复提交。";
export const backendMissing = "当前客户端后端尚未接入此功能。";

export const refreshTexts = {
  notModified: "订阅已是最新，节点配置未变化。",
  updatedConnected: "订阅已更新，正在自动重启代理以应用新配置。",
  updatedIdle: "订阅已更新，下次连接将使用新配置。",
  updatedPrefix: "订阅已更新。",
  switchedConnected: "已切换订阅，正在自动重启代理以应用。",
  switched: "已切换订阅。",
  failures: {
    timeout: "订阅下载超时，已保留原配置，请检查网络后重试。",
    network: "订阅下载失败，已保留原配置，请检查网络后重试。",
    auth_rejected: "登录或订阅授权已失效，已保留原配置，请重新登录。",
    profile: "新订阅配置无法使用，已保留原配置，请联系服务提供方。",
    unsupported: "当前保存的订阅来源不受支持，已保留原配置，请重新登录更新来源。",
    invalid_response: "服务返回了无效的订阅，已保留原配置，请稍后重试。",
    storage: "订阅保存失败，已保留原配置，请检查磁盘空间。",
    decrypt: "订阅解密失败，已保留原配置，请重新登录。",
    busy: "已有订阅或登录操作正在进行，请稍候再试。",
    cancelled: "订阅更新已取消，当前配置未被替换。",
    superseded: "会话已变化，本次更新结果未用于当前页面。",
    snapshot_unavailable: "订阅已保存，但暂时无法读取新节点列表，请重新打开客户端；无需重复下载。",
  } as Record<string, string>,
  failureOther: "订阅更新未完成，已保留原配置，请稍后重试。",
};
