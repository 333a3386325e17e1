// The records the client answers with, as they arrive on the bridge.

export type Phase =
  | "disconnected"
  | "checking"
  | "starting"
  | "connected"
  | "stopping"
  | "recovery_required"
  | "failed";

export type ConnectionMode = "tun" | "local_proxy" | "system_proxy";
export type RouteMode = "rule" | "global";

export interface RuntimeSnapshot {
  phase: Phase | string;
  mode?: ConnectionMode | string | null;
  activeProfile?: string | null;
  activeNode?: string | null;
  message?: string | null;
  reason?: string | null;
  eventKind?: string | null;
  endpointPort?: number | null;
}

export interface ConnectionError {
  code: string;
  requiresRecovery?: boolean;
  message?: string;
}

export interface ProfileNode {
  name: string;
  protocol?: string;
  groupNames?: string[];
}

export interface ProfileGroup {
  name: string;
  type: string;
  selectedNode?: string | null;
  members: string[];
}

export interface ProfileSummary {
  nodes: ProfileNode[];
  groups: ProfileGroup[];
  ruleGroups?: string[];
  nodeCount?: number;
  groupCount?: number;
}

export interface Usage {
  uploadBytes?: number | null;
  downloadBytes?: number | null;
  totalBytes?: number | null;
  expiresAt?: number | null;
}

export interface Session {
  authenticated: boolean;
  profile?: ProfileSummary | null;
  proxyOnly?: boolean;
  displayName?: string | null;
  subscription?: { name?: string | null; usage?: Usage | null } | null;
}

export interface Environment {
  isolatedValidation: boolean;
  elevated: boolean;
  mixedPort: number;
  preferredPort?: number;
}

export type HelperAvailability = "unsupported" | "not_installed" | "ready" | "incompatible" | "unavailable";

export interface HelperStatus {
  availability: HelperAvailability | string;
  inUse?: boolean;
  updatable?: boolean;
}

export interface UpdateStatus {
  phase?: string;
  version?: string | null;
  autoInstall?: boolean;
  [key: string]: unknown;
}

export interface NodeSwitchResult {
  groupName: string;
  nodeName: string;
  previousNode?: string | null;
}

export interface NodeSwitchVerification {
  outcome: "verified" | "rolledBack" | "rollbackFailed";
  delayMs?: number | null;
  message?: string | null;
}

export interface NodeDelay {
  nodeName: string;
  delayMs: number;
}

export interface TrafficSnapshot {
  uploadTotal: number;
  downloadTotal: number;
  connectionCount: number;
}

export interface EgressProbe {
  maskedIp: string;
  country?: string | null;
  source: string;
}

export interface DiagnosticsItem {
  id: string;
  title?: string;
  detail?: string;
  status: string;
  retryable?: boolean;
}

export interface DiagnosticsReport {
  items: DiagnosticsItem[];
}

export interface UnlockTestResult {
  status: "supported" | "unsupported" | "failed" | string;
  message?: string | null;
  statusCode?: number | null;
  elapsedMs?: number | null;
}

export interface LoginResult {
  session?: Session | null;
  profile?: ProfileSummary | null;
  notModified?: boolean;
  [key: string]: unknown;
}
