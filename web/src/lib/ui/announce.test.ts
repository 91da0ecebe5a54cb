import { describe, expect, it } from 'vitest';
import { answer_announcement, index_announcement, type IndexingState } from './announce';

describe('answer_announcement', () => {
  it.each([
    [false, true, undefined, '正在生成回答…'],
    [true, false, { status: 'complete' }, '回答已生成'],
    [true, false, { status: 'failed', error: '模型不可用' }, '回答失败：{value0}'],
    [true, false, { status: 'stopped' }, '已停止生成回答'],
    [true, true, { status: 'streaming' }, null],
    [false, false, { status: 'complete' }, null],
  ])('was busy %s, busy %s, last %j → %s', (was, now, last, key) => {
    expect(answer_announcement(was, now, last)?.key ?? null).toBe(key);
  });
});

describe('index_announcement', () => {
  const at = (count: number, total = 100, active = true): IndexingState => ({ active, path: '/kb', count, total });
  const idle: IndexingState = { active: false, path: '', count: 0, total: 0 };
  it('tells the start, each quarter once and the end', () => {
    const steps = [idle, at(0), at(3), at(24), at(25), at(26), at(50), at(99), at(100), idle, idle];
    const said = steps.slice(1).map((s, i) => index_announcement(steps[i]!, s));
    expect(said.map((a) => a?.key ?? null)).toEqual(['开始索引', null, null, '{value0} / {value1} 个文件', null, '{value0} / {value1} 个文件', '{value0} / {value1} 个文件', null, '索引完成', null]);
    expect(said[3]?.values).toEqual({ value0: 25, value1: 100 });
  });
  it('says no step while the total is unknown', () => {
    expect(index_announcement(at(0, 0), at(5, 0))).toBeNull();
  });
});
