// The explore mode in Chromium on the development page of the library's views (web/tests/library/), with
// doubles of the frame and the shell answering the explore commands with generated graphs: the graph drawn
// and laid out, a selection through the search with its preview, the main edges of a large overview, and a
// reload with a new document. With --bench it measures a 2,000-document, 10,000-edge graph laid out in the
// worker: the long tasks (over 50 ms, the Long Tasks API) and the delay of input events while the layout
// runs, against the same page idle with the graph settled (the baseline, same run), and the time until the
// layout settles; figures are printed, never asserted. Skipped when Chromium is absent.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { now, open_page, run_built_page, summary, tasks_since } from './built_page.mjs';
import { waitFor as wait_for } from '../../tests/browser/main_window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bench = process.argv.includes('--bench');

// The shell's answers for a generated graph of `documents` documents in `clusters` folders with about
// `per_document` edges each, mostly inside a folder; `window.__grow()` adds a document and changes the
// version.
function answers({ documents, clusters, per_document }) {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const make = (n) => {
    const docs = Array.from({ length: n }, (_, i) => ({
      id: i + 1,
      path: `/kb/folder ${i % clusters}/doc ${i + 1}.md`,
      name: `doc ${i + 1}.md`,
      hash: `h${i + 1}`,
      file_type: 'md',
    }));
    const edges = [];
    const seen = new Set();
    const wanted = n * per_document;
    for (let round = 0; edges.length < wanted && round < 4 * per_document; round += 1)
    for (let i = 0; i < n && edges.length < wanted; i += 1) {
      {
        const same = random() < 0.85;
        let j = same ? (i % clusters) + clusters * Math.floor(random() * Math.ceil(n / clusters)) : Math.floor(random() * n);
        if (j >= n) j = Math.floor(random() * n);
        if (j === i) continue;
        const a = Math.min(i, j) + 1;
        const b = Math.max(i, j) + 1;
        if (seen.has(`${a}-${b}`)) continue;
        seen.add(`${a}-${b}`);
        edges.push({ source: a, target: b, source_hash: `h${a}`, target_hash: `h${b}`, score: Math.round((0.1 + random() * 0.5) * 1000) / 1000, terms: ['alpha', 'beta', 'gamma', 'delta'], snapshot: 'snap' });
      }
    }
    return { docs, edges };
  };
  window.__graph = { version: 1, ...make(documents) };
  window.__grow = () => {
    const n = window.__graph.docs.length + 1;
    window.__graph.docs.push({ id: n, path: `/kb/new/doc ${n}.md`, name: `doc ${n}.md`, hash: `h${n}`, file_type: 'md' });
    window.__graph.edges.push({ source: 1, target: n, source_hash: 'h1', target_hash: `h${n}`, score: 0.5, terms: ['alpha'], snapshot: 'snap' });
    window.__graph.version += 1;
  };
  const candidate = (doc, content) => ({
    id: doc.id, document_id: doc.id, path: doc.path, title: doc.name, heading: '', content, start_line: 3, end_line: 3,
    source_ranges: [[0, content.length]], source_spans: [{ start_byte: 10, end_byte: 10 + content.length, start_line: 3, start_column: 1, end_line: 3, end_column: content.length + 1 }],
    bm25: 0, score: 0, order: 0, hash: doc.hash,
  });
  window.__answers = {
    explore_overview: ({ scope }) => ({ scope, version: window.__graph.version, algorithm: 'double', total: window.__graph.docs.length, documents: window.__graph.docs, known_documents: [], indexing: false, partial: false }),
    explore_graph: ({ scope }) => ({ scope, version: window.__graph.version, snapshot: 'snap', documents: window.__graph.docs, edges: window.__graph.edges }),
    explore_evidence: ({ source, target }) => {
      const left = window.__graph.docs[source - 1];
      const right = window.__graph.docs[target - 1];
      return { version: 1, algorithm: 'double', left, right, pairs: [{ left: candidate(left, 'alpha and beta here'), right: candidate(right, 'beta with alpha there'), terms: ['alpha', 'beta'] }] };
    },
    read_document: ({ path }) => ({ id: 1, path, name: path.split('/').pop(), body: `# ${path}\n\nalpha beta gamma\n`, hash: 'h' }),
    cancel_query: () => null,
  };
}

async function open(browser, base, graph, { viewport = { width: 1280, height: 800 }, theme = 'light' } = {}) {
  return open_page(browser, `${base}?theme=${theme}&piece=explore`, { viewport, init: [[answers, graph]] });
}

const settled = (page, timeout = 30_000) =>
  wait_for(page, () => document.querySelector('.graph-canvas')?.getAttribute('data-layout') === 'settled' && !!document.querySelector('.graph-canvas canvas') && !!document.querySelector('.counts'), 'the layout settles', null, timeout);

const cases = {
  async 'a small graph: drawn, laid out, searched, selected, previewed, reloaded with a new document'(browser, base) {
    const { context, page } = await open(browser, base, { documents: 30, clusters: 3, per_document: 2 });
    await settled(page);
    assert.match(await page.textContent('.counts'), /^30 个文档 · \d+ 条关联$/);
    await page.fill('.finder input', 'doc 7.md');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.explore-preview .title:text-is("doc 7.md")');
    await page.waitForSelector('.explore-preview .text');
    await page.waitForTimeout(600);
    if (process.env.NUV_EXPLORE_SHOTS) await page.screenshot({ path: path.join(process.env.NUV_EXPLORE_SHOTS, 'explore-dev-located.png') });
    await page.evaluate(() => {
      window.__grow();
      window.__revise();
    });
    await page.waitForSelector('.update:text-is("文件已更新，关联已刷新。")');
    await wait_for(page, () => /^31 个文档/.test(document.querySelector('.counts')?.textContent ?? ''), 'the new document shows');
    assert.equal((await page.textContent('.explore-preview .title')).trim(), 'doc 7.md', 'the selection is kept');
    await settled(page);
    if (process.env.NUV_EXPLORE_SHOTS) await page.screenshot({ path: path.join(process.env.NUV_EXPLORE_SHOTS, 'explore-dev-small.png') });
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'a laid-out graph is kept in the session: in the box, ready, shown at once when the view comes back'(browser, base) {
    const { context, page } = await open(browser, base, { documents: 5, clusters: 2, per_document: 1 });
    await settled(page);
    const kept = await page.evaluate(() => {
      const g = window.__session.graph;
      return { ready: g.layout_ready, version: g.layout_version, nodes: g.nodes.map((n) => [n.x, n.y]) };
    });
    assert.deepEqual([kept.ready, kept.version], [true, 7]);
    for (const [x, y] of kept.nodes) assert.ok(Math.abs(x) <= 1.3 + 1e-6 && Math.abs(y) <= 0.775 + 1e-6, `${x}, ${y} in the box`);
    // Closed and shown again: the stored positions at once, no layout run.
    await page.evaluate(() => window.__explore(false));
    await page.evaluate(() => window.__explore(true));
    await page.waitForSelector('.graph-canvas[data-layout="settled"] canvas');
    const again = await page.evaluate(() => window.__session.graph.nodes.map((n) => [n.x, n.y]));
    assert.deepEqual(again, kept.nodes);
    // The reload of the same version changed nothing.
    const graphs = await page.evaluate(() => window.__calls.filter((c) => c.command === 'explore_graph').length);
    assert.equal(graphs, 2);
    assert.deepEqual(page.errors, []);
    await context.close();
  },

  async 'a large overview shows its main edges'(browser, base) {
    const { context, page } = await open(browser, base, { documents: 300, clusters: 6, per_document: 5 });
    await settled(page);
    const total = await page.evaluate(() => window.__graph.edges.length);
    const [, shown] = (await page.textContent('.counts')).match(/^300 个文档 · (\d+) 条主要关联$/) ?? [];
    assert.ok(Number(shown) >= 299 && Number(shown) < total, `${shown} of ${total}`);
    if (process.env.NUV_EXPLORE_SHOTS) await page.screenshot({ path: path.join(process.env.NUV_EXPLORE_SHOTS, 'explore-dev-large.png') });
    assert.deepEqual(page.errors, []);
    await context.close();
  },
};

// Input delay: key presses into the search box, 20 a second, each timed from the event's own time stamp to
// the next frame after its handler (what the user sees), for `ms` milliseconds.
async function input_delays(page, ms) {
  return page.evaluate(async (ms) => {
    const input = document.querySelector('.finder input');
    const delays = [];
    const end = performance.now() + ms;
    await new Promise((resolve) => {
      const once = () => {
        if (performance.now() >= end) return resolve();
        const event = new KeyboardEvent('keydown', { key: 'a', bubbles: true });
        const stamp = performance.now();
        input.dispatchEvent(event);
        requestAnimationFrame(() => {
          delays.push(performance.now() - stamp);
          setTimeout(once, 50);
        });
      };
      setTimeout(once, 50);
    });
    delays.sort((a, b) => a - b);
    return { count: delays.length, median: delays[delays.length >> 1], worst: delays[delays.length - 1] };
  }, ms);
}

const performance_mark = (page, name) => page.evaluate((n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN, name);

async function large_graph_bench(browser, base) {
  const size = Number(process.env.NUV_EXPLORE_BENCH_DOCUMENTS ?? 2000);
  const { context, page } = await open(browser, base, { documents: size, clusters: Math.max(1, Math.round(size / 50)), per_document: 5 });
  const edges = await page.evaluate(() => window.__graph.edges.length);
  if (process.env.NUV_EXPLORE_REDUCED) await page.emulateMedia({ reducedMotion: 'reduce' });
  const cdp = process.env.NUV_EXPLORE_PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  // NUV_EXPLORE_TRACE=<file>: a Chromium trace of the run (the main thread's tasks, the GPU's work), for a
  // look at where a long task goes.
  if (process.env.NUV_EXPLORE_TRACE) {
    await browser.startTracing(page, {
      path: process.env.NUV_EXPLORE_TRACE,
      categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'gpu', 'cc', 'viz', 'v8.execute', 'disabled-by-default-gpu.service', 'disabled-by-default-gpu.decoder'],
    });
  }
  // From the view's mount to the first drawn canvas, the layout running.
  await wait_for(page, () => performance.getEntriesByName('explore-renderer-shown').length > 0, 'the graph is shown', null, 30_000);
  const started = await performance_mark(page, 'explore-renderer-shown');
  const created = await performance_mark(page, 'explore-renderer-created');
  const begun = await performance_mark(page, 'explore-renderer-start');
  const during = await input_delays(page, 2500);
  await settled(page, 30_000);
  const settle_ms = Math.round((await now(page)) - started);
  const stopped = await page.evaluate(() => {
    const mark = performance.getEntriesByName('explore-layout-stopped').at(-1);
    return mark ? { at: mark.startTime, iterations: mark.detail?.iterations ?? 0 } : null;
  });
  const layout_tasks = await tasks_since(page, started);
  // Every task begun before the graph was shown, the one that shows it included (it ends after the mark).
  const first_draw = await page.evaluate((t) => window.__longtasks.filter((e) => e.start < t).map((e) => Math.round(e.duration)), started);
  const layout_task_times = await page.evaluate((t) => window.__longtasks.filter((e) => e.start >= t).map((e) => `${Math.round(e.start - t)}+${Math.round(e.duration)}`).join(' '), started);
  if (process.env.NUV_EXPLORE_TRACE) await browser.stopTracing();
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const by_id = new Map(profile.nodes.map((n) => [n.id, n]));
    const dt = profile.timeDeltas;
    profile.samples.forEach((id, i) => {
      const n = by_id.get(id);
      const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    });
    console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v.toFixed(0)} ms ${k}`).join('\n'));
  }
  // The baseline: the same page, the graph settled, nothing laid out.
  const idle_from = await now(page);
  const idle = await input_delays(page, 2500);
  const idle_tasks = await tasks_since(page, idle_from);
  // The drawing alone: the same graph, nothing laid out, drawn again on every frame while the camera zooms
  // out and in (the view's buttons, 140 ms each) for 2.5 s.
  const camera_from = await now(page);
  const frames = await page.evaluate(async () => {
    const [out, into] = ['缩小', '放大'].map((name) => document.querySelector(`button[aria-label="${name}"]`));
    let count = 0;
    const end = performance.now() + 2500;
    for (let i = 0; performance.now() < end; i += 1) {
      (i % 2 ? into : out).click();
      const until = performance.now() + 160;
      while (performance.now() < until) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        count += 1;
      }
    }
    return count;
  });
  const camera_tasks = await tasks_since(page, camera_from);
  await context.close();
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
  return [
    `${size} documents, ${edges} edges`,
    `page load to the graph shown: ${summary(first_draw)} (sigma created in ${Math.round(created - begun)} ms, the graph given to it in ${Math.round(started - created)} ms)`,
    `layout stopped ${stopped ? `${Math.round(stopped.at - started)} ms after it started, after ${stopped.iterations} iterations` : 'by a click'}, settled (eased in) ${settle_ms} ms after it started`,
    `while laid out: ${summary(layout_tasks)} (start+duration in ms: ${layout_task_times}); input to next frame median ${during.median.toFixed(1)} ms, worst ${during.worst.toFixed(1)} ms (${during.count} key presses)`,
    `idle baseline: ${summary(idle_tasks)}; median ${idle.median.toFixed(1)} ms, worst ${idle.worst.toFixed(1)} ms`,
    `no layout, the camera moving: ${frames} frames in 2.5 s, ${summary(camera_tasks)}`,
    `median ×${ratio(during.median, idle.median)}, worst ×${ratio(during.worst, idle.worst)} of the baseline`,
  ].join('; ');
}

// What the drawing costs underneath: 200, 2,000 and 10,000 small quads drawn in one instanced draw (as sigma
// draws documents and edges, four corners each) and the same quads in one plain draw (the baseline), each
// timed to the end of the GPU's work (a one-pixel read waits for it), on a canvas of the bench's size.
async function webgl_quads(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.setContent('<canvas width=1280 height=800></canvas>');
  const out = await page.evaluate(() => {
    const gl = document.querySelector('canvas').getContext('webgl2', { antialias: false });
    const shader = (type, source) => {
      const made = gl.createShader(type);
      gl.shaderSource(made, source);
      gl.compileShader(made);
      return made;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, `#version 300 es
      in vec2 corner; in vec2 at; uniform float instanced;
      void main() { gl_Position = vec4(instanced > 0.5 ? at + corner * 0.004 : corner, 0.0, 1.0); }`));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `#version 300 es
      precision mediump float; out vec4 colour; void main() { colour = vec4(0.4, 0.5, 0.7, 1.0); }`));
    gl.linkProgram(program);
    gl.useProgram(program);
    const corner = gl.getAttribLocation(program, 'corner');
    const at = gl.getAttribLocation(program, 'at');
    const instanced = gl.getUniformLocation(program, 'instanced');
    const pixel = new Uint8Array(4);
    const wait = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    const median_of_5 = (draw) => {
      const times = [];
      for (let i = 0; i < 5; i += 1) {
        wait();
        const start = performance.now();
        gl.clear(gl.COLOR_BUFFER_BIT);
        draw();
        wait();
        times.push(performance.now() - start);
      }
      return times.sort((a, b) => a - b)[2];
    };
    const buffer = (data) => {
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
    };
    const results = {};
    for (const n of [200, 2000, 10000]) {
      const centres = Float32Array.from({ length: 2 * n }, () => Math.random() * 1.8 - 0.9);
      // Instanced: four corners, one instance a quad.
      buffer(new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]));
      gl.enableVertexAttribArray(corner);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
      buffer(centres);
      gl.enableVertexAttribArray(at);
      gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
      gl.vertexAttribDivisor(at, 1);
      gl.uniform1f(instanced, 1);
      const one_each = median_of_5(() => gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, n));
      // Plain: the same quads as two triangles each, all in one buffer.
      const triangles = new Float32Array(12 * n);
      for (let i = 0; i < n; i += 1) {
        const [x, y, r] = [centres[2 * i], centres[2 * i + 1], 0.004];
        triangles.set([x - r, y - r, x + r, y - r, x - r, y + r, x - r, y + r, x + r, y - r, x + r, y + r], 12 * i);
      }
      gl.vertexAttribDivisor(at, 0);
      gl.disableVertexAttribArray(at);
      buffer(triangles);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
      gl.uniform1f(instanced, 0);
      const plain = median_of_5(() => gl.drawArrays(gl.TRIANGLES, 0, 6 * n));
      results[n] = { instanced: one_each, plain };
    }
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return { renderer: gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER), results };
  });
  await context.close();
  const figures = Object.entries(out.results).map(([n, r]) => `${n} quads: instanced ${r.instanced.toFixed(1)} ms, plain ${r.plain.toFixed(1)} ms (×${(r.instanced / r.plain).toFixed(1)})`);
  return [out.renderer, ...figures].join('; ');
}

await run_built_page({
  name: 'explore',
  config: path.join(here, 'harness', 'vite.config.mjs'),
  root: path.join(here, 'library'),
  cases,
  benches: bench ? { '2,000 documents, 10,000 edges': large_graph_bench, 'WebGL quads, instanced against plain': webgl_quads } : null,
});
