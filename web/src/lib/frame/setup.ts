// Whether the answer model can be used as set: a stored key, or a connection that takes none. The tutorial
// offers the quick setup when it cannot (the default settings always name a model, so a model alone says
// nothing).
import type { Settings } from '../records';

export function answer_key_ready(settings: Settings | null | undefined): boolean {
  const answer = settings?.answer;
  return Boolean(answer && (answer.has_key || answer.auth_mode === 'none'));
}
