// The coding agents whose chats and artifacts the data sources import: their names, their chat source and
// their artifact agent, and the sub-folder of the chat-import folder their chats go to.
import type { ArtifactAgent, ChatSource } from '../../lib/records';

export interface Agent {
  name: string;
  chat: ChatSource;
  artifact: ArtifactAgent;
  folder: string;
}

export const AGENTS: readonly Agent[] = [
  { name: 'Claude Code', chat: 'claude', artifact: 'claude-code', folder: 'claude code' },
  { name: 'Claude Desktop', chat: 'claude_desktop', artifact: 'claude-desktop', folder: 'claude desktop' },
  { name: 'Codex', chat: 'codex', artifact: 'codex', folder: 'codex' },
  { name: 'WorkBuddy', chat: 'workbuddy', artifact: 'workbuddy', folder: 'workbuddy' },
];

// Where one agent's chats go: the chat-import folder joined with the agent's sub-folder (with a backslash
// when the folder text holds one, else a slash), after one trailing separator is dropped.
export function chat_destination(folder: string, agent: Agent): string {
  if (folder === '') return '';
  const separator = folder.includes('\\') ? '\\' : '/';
  const base = /[\\/]$/.test(folder) ? folder.slice(0, -1) : folder;
  return `${base}${separator}${agent.folder}`;
}

// The last part of a path (either separator).
export const last_part = (path: string): string => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? path;
