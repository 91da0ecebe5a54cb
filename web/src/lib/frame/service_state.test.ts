import { describe, expect, it } from 'vitest';
import { RUNNING, next_service_state, type ServiceState } from './service_state';

const lost = (text: string): ServiceState => ({ kind: 'lost', text });
const failed = (text: string): ServiceState => ({ kind: 'failed', text });

describe('the service state from the bridge events', () => {
  it.each<[string, ServiceState, string, unknown, ServiceState]>([
    ['a clean end', RUNNING, 'app-error', 'NUV 服务连接已断开', lost('NUV 服务连接已断开')],
    ['a broken stream', RUNNING, 'app-error', 'NUV 服务连接失败：分块传输未完成，连接已断开', lost('NUV 服务连接失败：分块传输未完成，连接已断开')],
    ['a failed write', RUNNING, 'app-error', 'NUV 服务写入失败：Broken pipe', lost('NUV 服务写入失败：Broken pipe')],
    ['a restore cut off', RUNNING, 'app-error', '无法恢复 NUV 状态：NUV 服务连接已断开', lost('无法恢复 NUV 状态：NUV 服务连接已断开')],
    [
      'a restart that failed',
      lost('NUV 服务连接已断开'),
      'app-error',
      'NUV 服务重连失败：NUV 服务启动后立即退出（退出码 3）',
      failed('NUV 服务启动后立即退出（退出码 3）'),
    ],
    [
      'a reconnection that failed with a connection text',
      lost('NUV 服务连接已断开'),
      'app-error',
      'NUV 服务重连失败：NUV 服务连接失败：x',
      failed('NUV 服务连接失败：x'),
    ],
    ['the restore after a restart', failed('x'), 'data-changed', null, RUNNING],
    ['index progress', lost('x'), 'index-progress', { path: '/a' }, RUNNING],
    ['another failure', RUNNING, 'app-error', '无法获取文稿目录', RUNNING],
    ['another failure while lost', lost('x'), 'app-error', '无法获取文稿目录', lost('x')],
    ['an event that says nothing of the service', lost('x'), 'quit-requested', null, lost('x')],
    ['a payload that is no text', RUNNING, 'app-error', { message: 'NUV 服务连接已断开' }, RUNNING],
  ])('%s', (_, before, event, payload, after) => {
    expect(next_service_state(before, event, payload)).toEqual(after);
  });

  it('keeps the running state itself while the service answers', () => {
    expect(next_service_state(RUNNING, 'data-changed', null)).toBe(RUNNING);
  });
});
