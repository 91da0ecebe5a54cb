import { describe, expect, it } from 'vitest';
import { media_kind } from './kind';

describe('media_kind', () => {
  it.each([
    ['song.mp3', 'audio'],
    ['SONG.MP3', 'audio'],
    ['memo.m4a', 'audio'],
    ['take.WAV', 'audio'],
    ['clip.MOV', 'video'],
    ['clip.mp4', 'video'],
    ['notes.md', null],
    ['mp3', null],
    ['archive.mp3.zip', null],
    ['.mp4', 'video'],
    ['clip.mp4 ', null],
  ])('%s is %s', (name, kind) => {
    expect(media_kind(name)).toBe(kind);
  });
});
