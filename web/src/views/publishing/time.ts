// When a site was last synchronised, as the lists show it.
import type { Translate } from '../../lib/i18n';

export function synced_text(t: Translate, synced_at: number, now = Date.now()): string {
  if (!synced_at) return t('尚未同步');
  const minutes = Math.floor(Math.max(0, now - synced_at) / 60_000);
  if (minutes < 1) return t('刚刚同步');
  if (minutes < 60) return t('{value0} 分钟前同步', { value0: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('{value0} 小时前同步', { value0: hours });
  return t('{value0} 天前同步', { value0: Math.floor(hours / 24) });
}
