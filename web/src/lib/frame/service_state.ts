// The local service's state as the desktop window shows it, read from the events that the event bridge sends:
// a lost connection arrives as "app-error" with the text of its end, a failed reconnection or restart as
// "app-error" with "NUV 服务重连失败：" and its reason; any event that the service's own work or a restore
// sends ("data-changed" and the other reloads, index progress) means it answers again.

export type ServiceState =
  | { kind: 'running' }
  // The connection ended; the desktop is reconnecting (or starting the service again).
  | { kind: 'lost'; text: string }
  // Reconnecting or starting the service failed; the desktop tries again after a pause.
  | { kind: 'failed'; text: string };

export const RUNNING: ServiceState = { kind: 'running' };

// The texts with which a connection to the service ends.
const ENDED = ['NUV 服务连接已断开', 'NUV 服务连接失败：', 'NUV 服务写入失败：', 'NUV 事件连接中断：'];
const RECONNECT_FAILED = 'NUV 服务重连失败：';
const ANSWERING = new Set(['data-changed', 'history-changed', 'settings-changed', 'index-progress']);

export function next_service_state(state: ServiceState, event: string, payload: unknown): ServiceState {
  if (ANSWERING.has(event)) return state.kind === 'running' ? state : RUNNING;
  if (event !== 'app-error' || typeof payload !== 'string') return state;
  if (payload.startsWith(RECONNECT_FAILED)) return { kind: 'failed', text: payload.slice(RECONNECT_FAILED.length) };
  // A restore that failed because the connection ended names that end after its own prefix.
  if (ENDED.some((text) => payload.startsWith(text) || payload.includes(`：${text}`))) return { kind: 'lost', text: payload };
  return state;
}
