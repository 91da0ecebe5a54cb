// The loopback OpenAI-compatible test server (standin/tests/model_server.cpp) for the page tests.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The loopback OpenAI-compatible test server beside the stand-in `nuv` in the build's bin folder (its port
// from the file it writes), and the requests it logged.
export async function start_model_server(nuv, root) {
  const program = path.join(path.dirname(nuv ?? ''), 'nuv_test_model_server');
  assert.ok(existsSync(program), `${program} is missing`);
  const port_file = path.join(root, 'model-port');
  const log = path.join(root, 'model-log');
  const child = spawn(program, ['--port-file', port_file, '--log', log], { stdio: 'ignore' });
  // It goes with the test's process at the latest.
  process.on('exit', () => child.kill('SIGKILL'));
  let port = '';
  for (let i = 0; i < 400 && !port; i += 1) {
    if (existsSync(port_file)) port = readFileSync(port_file, 'utf8').trim();
    if (!port) await sleep(50);
  }
  assert.ok(port, 'the model server did not start');
  return {
    url: `http://127.0.0.1:${port}/v1`,
    requests: () =>
      (existsSync(log) ? readFileSync(log, 'utf8') : '')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line))
        .filter((entry) => entry.method),
    stop: () => child.kill('SIGKILL'),
  };
}
