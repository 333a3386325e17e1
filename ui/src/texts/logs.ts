// Fixed texts of the logs page.
export const logsTexts = {
  title: "运行日志",
  description: "仅显示本次会话的状态事件，不是完整内核日志",
  copy: "复制脱敏事件",
  hiddenLink: "[链接已隐藏]",
  emptyTitle: "暂无运行事件",
  emptyBody: "状态变化后会显示在这里，不记录节点密钥或账号信息",
};
