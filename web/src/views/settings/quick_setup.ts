// The quick setup: one key for the preset answer provider, and for the qip model unless that one is usable.
import type { MineruConfig, ModelConfig, Settings } from '../../lib/records';
import type { SaveSettingsKeys } from '../../lib/frame/context';
import { clone, model_usable, same_origin } from './working_copy';

export const PRESET_URL = 'https://api.302.ai/v1';
export const PRESET_MODEL = 'qwen3.8-flash';
export const TEXT_KEY_REQUIRED = '请输入 API Key';

// The answer connection after the quick setup: the chosen address and model first in the list, the other
// models kept only when the address keeps its origin; bearer, no stored key, no reasoning effort.
export function quick_answer(previous: ModelConfig, url: string, model: string): ModelConfig {
  const kept = same_origin(previous.url, url) ? previous.models.filter((m) => m !== model) : [];
  const next: ModelConfig = { ...clone(previous), url, model, models: [model, ...kept], auth_mode: 'bearer', has_key: false };
  delete next.reasoning_effort;
  return next;
}

// MinerU through the same provider: the current configuration forced to provider "302", its default
// address and no stored key (the key is the one typed).
export function quick_mineru(config: MineruConfig): MineruConfig {
  return { ...clone(config), enabled: true, provider: '302', base_url: '', has_key: false };
}

export function quick_save(settings: Settings, url: string, model: string, key: string, with_mineru = false): { settings: Settings; keys: SaveSettingsKeys } {
  const next = clone(settings);
  next.answer = quick_answer(settings.answer, url.trim(), model.trim());
  if (with_mineru) {
    next.mineru = quick_mineru(settings.mineru);
    next.document_parser = 'mineru';
  }
  const qip_ready = model_usable(settings.qip);
  return { settings: next, keys: { answerKey: key, qipKey: qip_ready ? '' : key, mineruKey: with_mineru ? key : '', mcpCredentials: {} } };
}

// The tests the quick setup runs: the answer model, and the qip model unless it is already usable.
export function quick_tests(settings: Settings, url: string, model: string, key: string) {
  const tests: { kind: string; config: ModelConfig; key: string }[] = [
    { kind: 'answer', config: quick_answer(settings.answer, url.trim(), model.trim()), key },
  ];
  if (!model_usable(settings.qip)) tests.push({ kind: 'qip', config: clone(settings.qip), key });
  return tests;
}
