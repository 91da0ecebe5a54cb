// Saving an answer as a note: the quick save into the remembered folder and what follows every save.
import * as commands from '../../lib/commands';
import type { FrameContext } from '../../lib/frame/context';
import { failure_text } from '../../lib/i18n';
import type { NoteDetail } from '../../lib/records';
import type { AskSession } from './session.svelte';
import * as stores from '../../lib/stores';

export async function quick_save_note(session: AskSession, host: FrameContext, index: number, folder: string): Promise<void> {
  const conversation = session.conversation;
  if (!conversation) return;
  try {
    const detail = await commands.save_note({
      conversationId: conversation.id,
      messageIndex: index,
      target: folder,
      fileName: null,
      expectedHash: null,
      remember: false,
    });
    after_note_saved(session, host, conversation.id, index, detail);
  } catch (error) {
    host.show_notice(failure_text(error));
  }
}

export function after_note_saved(session: AskSession, host: FrameContext, conversation_id: string, index: number, detail: NoteDetail): void {
  session.set_note_path(conversation_id, index, detail.summary.path);
  void stores.conversations.reload().catch(() => undefined);
  void stores.reload_library().catch(() => undefined);
  host.show_notice('已保存笔记《{value0}》', () => host.open_path(detail.summary.path), { value0: detail.summary.title });
}
