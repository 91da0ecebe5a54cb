// Names and argument keys of browser-mode operations.
import { OPERATION_RENAMES } from '../commands/operations';

// The operation the web server knows a desktop command by: its own name unless the generated table says.
export function operation_name(command: string): string {
  return Object.hasOwn(OPERATION_RENAMES, command) ? (OPERATION_RENAMES[command] as string) : command;
}

// Top-level keys only: every capital letter becomes "_" and the letter in lower case; nested objects and
// all values pass unchanged ("conversationId" -> "conversation_id").
export function snake_case_keys(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    out[key.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase())] = value;
  }
  return out;
}

// The body of POST /web/operation: "args" only when the caller passed an argument object.
export function operation_request(command: string, args?: Record<string, unknown>): string {
  const request: { operation: string; args?: Record<string, unknown> } = { operation: operation_name(command) };
  if (args !== undefined && args !== null) request.args = snake_case_keys(args);
  return JSON.stringify(request);
}
