// The note sources the data sources offer, with what the user chooses for each.
import type { NoteSource } from './messages';

export interface NoteSourceEntry {
  source: NoteSource;
  name: string;
  // The export files the converter reads, for the file chooser; null for Apple Notes (its database).
  accept: string | null;
  multiple: boolean;
  hint: string;
}

export const NOTE_SOURCES: readonly NoteSourceEntry[] = [
  { source: 'notion', name: 'Notion', accept: '.zip,application/zip', multiple: false, hint: '在 Notion 中导出为 HTML 并选择导出的 .zip 文件' },
  { source: 'evernote', name: 'Evernote', accept: '.enex', multiple: true, hint: '从 Evernote 导出笔记本为 .enex 文件，可一次选择多个' },
  { source: 'keep', name: 'Google Keep', accept: '.zip,application/zip', multiple: false, hint: '用 Google Takeout 导出 Keep 并选择下载的 .zip 文件' },
  { source: 'apple', name: 'Apple Notes', accept: null, multiple: false, hint: '读取本机备忘录数据' },
];

export const note_source_entry = (source: NoteSource): NoteSourceEntry => NOTE_SOURCES.find((entry) => entry.source === source)!;
