import { describe, expect, it } from 'vitest';
import { explain_failure, TEXT_NETWORK_FAILED, TEXT_STANDIN_REFUSED, TEXT_UNEXPLAINED } from './failure';

const same = (key: string) => key;

describe('explain_failure', () => {
  it.each([
    ['本地服务替身不提供此功能：test_model', TEXT_STANDIN_REFUSED, 'test_model'],
    ['本地服务替身不提供此功能：runtime_schema', TEXT_STANDIN_REFUSED, 'runtime_schema'],
    ['error sending request: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn\'t connect to server', TEXT_NETWORK_FAILED, 'error sending request: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn\'t connect to server'],
    ['HTTP 500 Internal Server Error', TEXT_UNEXPLAINED, 'HTTP 500 Internal Server Error'],
    ['更新检查失败: Could not resolve host: updates.example', `更新检查失败 ${TEXT_NETWORK_FAILED}`, 'Could not resolve host: updates.example'],
    ['程序文件夹不可写入：/usr/lib/nuv-davo: Permission denied', '程序文件夹不可写入：/usr/lib/nuv-davo', 'Permission denied'],
    ['请在设置中填写问答模型 API 密钥', '请在设置中填写问答模型 API 密钥', null],
    ['Error: 访问码不正确', 'Error: 访问码不正确', null],
    ['404', '404', null],
  ])('%s', (text, sentence, detail) => {
    expect(explain_failure(text, same)).toEqual({ sentence, detail });
  });

  it('translates the sentence', () => {
    const english = (key: string) => (key === TEXT_STANDIN_REFUSED ? 'Not in the stand-in.' : key);
    expect(explain_failure('本地服务替身不提供此功能：test_model', english)).toEqual({ sentence: 'Not in the stand-in.', detail: 'test_model' });
  });
});
