// What the CLI page shows of the desktop's CLI settings: the CLI itself, the agent harnesses whose skill the
// desktop installs, the commands a user copies into a terminal or an agent, and what each row's button does.
import type { CliInstallation, CliSettings } from '../../lib/records';

// The harnesses whose skill the desktop installs, in the page's order, with their display names.
export const HARNESSES: Readonly<Record<string, string>> = {
  'claude-code': 'Claude Code',
  codex: 'Codex',
  opencode: 'OpenCode',
};

export const CLI_NAME = 'NUV CLI';

export interface HarnessRow extends CliInstallation {
  label: string;
  command: string;
}

// One row per harness the settings list, in their order; entries of no known harness are left out.
export function harness_rows(settings: Pick<CliSettings, 'installations'>): HarnessRow[] {
  return settings.installations
    .filter((i) => Object.hasOwn(HARNESSES, i.name))
    .map((i) => ({ ...i, label: HARNESSES[i.name] as string, command: `nuv install ${i.name}` }));
}

export function cli_installation(settings: Pick<CliSettings, 'installations'>): CliInstallation | null {
  return settings.installations.find((i) => i.name === 'cli') ?? null;
}

// The instruction for an agent the desktop does not install into: read the skill document the service serves.
export function other_agent_command(skill_url: string): string {
  return `set up: ${skill_url}`;
}

// The folder that installing the CLI puts on the PATH of new terminals: the CLI's own folder.
export function path_folder(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at <= 0 ? path : path.slice(0, at);
}

export type CliAction = { label: string; uninstall: boolean };

// The CLI row's buttons: install when it is not there (or not the desktop's), else replace it with the CLI
// that ships with the desktop (an upgrade when the installed one is of another version) and remove it.
export function cli_actions(cli: CliInstallation | null, desktop_version: string | null): CliAction[] {
  if (!cli?.installed) return [{ label: '安装 CLI', uninstall: false }];
  const older = desktop_version !== null && cli.version !== null && cli.version !== desktop_version;
  return [
    { label: older ? '升级 CLI' : '重新安装 CLI', uninstall: false },
    { label: '卸载 CLI', uninstall: true },
  ];
}

// The page's own report of a harness or CLI action; the command's message is not shown.
export function action_report(label: string, uninstall: boolean): { key: string; value: string } {
  return { key: uninstall ? '{value0} 已卸载。' : '{value0} 已安装。', value: label };
}
