// The note converter: a page of its own, which the note-import dialog keeps in a hidden frame sandboxed
// without "allow-same-origin". It has no bridge and calls no command: the dialog hands it the export's bytes
// and the files that the import folder already holds, and it answers with what to write there (new and
// changed files, under names that replace nothing), its progress, or why the conversion failed.
import { convert_notes } from './convert';
import { plan_writes } from './files';
import { from_parent, post_to_parent as post } from '../lib/sandboxed/parent';
import { convert_request, FAILED, MAX_TEXT, PROGRESS, READY, RESULT, type ConversionResult, type ConvertRequest } from '../views/imports/notes/messages';

const text_of_error = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);

// The conversion under way; a failure outside it (an error the script did not catch) ends it.
let current: number | null = null;
const failed = (run: number, error: unknown) => post({ type: FAILED, run, message: text_of_error(error) });
window.addEventListener('error', (event) => {
  if (current !== null) failed(current, event.error ?? event.message);
});
window.addEventListener('unhandledrejection', (event) => {
  if (current !== null) failed(current, event.reason);
});

async function run(request: ConvertRequest): Promise<void> {
  const { run } = request;
  current = run;
  // Progress is told at each whole percent, not for every entry of a large export.
  let told = -1;
  try {
    const inputs = request.inputs.map((input) => ({ name: input.name, bytes: new Uint8Array(input.bytes) }));
    const conversion = await convert_notes(request.source, inputs, (done, total) => {
      const percent = total > 0 ? Math.floor((done * 100) / total) : 0;
      if (percent === told && done !== total) return;
      told = percent;
      post({ type: PROGRESS, run, done, total });
    });
    const writes = plan_writes(request.existing, conversion.files);
    const result: ConversionResult = {
      notes: conversion.notes,
      skipped: conversion.files.length - writes.length,
      issues: conversion.issues.map((issue) => ({ name: issue.name.slice(0, MAX_TEXT), reason: issue.reason.slice(0, MAX_TEXT) })),
      writes,
    };
    post({ type: RESULT, run, ...result });
  } catch (error) {
    failed(run, error);
  } finally {
    current = null;
  }
}

window.addEventListener('message', (event: MessageEvent) => {
  if (!from_parent(event)) return;
  const request = convert_request(event.data);
  // One conversion at a time: the dialog waits for each to end.
  if (request === null || current !== null) return;
  void run(request);
});

post({ type: READY });
