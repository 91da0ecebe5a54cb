// @vitest-environment jsdom
// The note converters on small exports made here, and the plan of what to write into an import folder that
// already holds an earlier import.
import { strToU8, zipSync } from 'fflate';
import SparkMD5 from 'spark-md5';
import { describe, expect, it } from 'vitest';
import { convert_notes, enex_time, notion_path, TEXT_NO_NOTES, TEXT_NOT_ENEX, TEXT_NOT_ZIP } from './convert';
import { front_matter, from_base64, NameBook, plan_writes, relative_link, safe_name, text_of, to_base64, utf8 } from './files';

const ID = '0123456789abcdef0123456789abcdef';
const ID2 = 'fedcba9876543210fedcba9876543210';

function notion_export(): Uint8Array {
  const page = `<html><head><title>Trip plan</title></head><body><article>
    <header><h1 class="page-title">Trip plan</h1>
    <table class="properties"><tr><th>Tags</th><td>travel</td></tr></table></header>
    <div class="page-body"><p>See <a href="Trip%20plan%20${ID}/Packing%20${ID2}.html">Packing</a>.</p>
    <img src="Trip%20plan%20${ID}/map.png"><script>alert(1)</script>
    <table><tr><th>Day</th><th>Where</th></tr><tr><td>1</td><td>Kyoto</td></tr></table></div></article></body></html>`;
  const child = `<html><head><title>Packing</title></head><body><div class="page-body"><ul><li>Socks</li></ul>
    <a href="../Trip%20plan%20${ID}.html">Back</a></div></body></html>`;
  const inner = zipSync({
    [`Trip plan ${ID}.html`]: strToU8(page),
    [`Trip plan ${ID}/Packing ${ID2}.html`]: strToU8(child),
    [`Trip plan ${ID}/map.png`]: new Uint8Array([137, 80, 78, 71]),
  });
  // Notion wraps large exports in a second archive.
  return zipSync({ 'Export-1-Part-1.zip': inner });
}

describe('Notion', () => {
  it('strips the page ids from names and paths', () => {
    expect(notion_path(`Trip plan ${ID}/Packing ${ID2}.html`)).toBe('Trip plan/Packing.html');
    expect(notion_path('Plain name.html')).toBe('Plain name.html');
  });

  it('turns pages into Markdown with their links and images pointing at the new files', async () => {
    const result = await convert_notes('notion', [{ name: 'export.zip', bytes: notion_export() }]);
    const files = new Map(result.files.map((file) => [file.path, file.bytes]));
    expect([...files.keys()].sort()).toEqual(['Trip plan.md', 'Trip plan/Packing.md', 'Trip plan/map.png']);
    expect(result.notes).toBe(2);
    const trip = text_of(files.get('Trip plan.md')!);
    expect(trip).toMatch(/^---\ntitle: "Trip plan"\nTags: "travel"\n---\n/);
    expect(trip).toContain('[Packing](Trip%20plan/Packing.md)');
    expect(trip).toContain('![](Trip%20plan/map.png)');
    expect(trip).toContain('| Day | Where |');
    expect(trip).not.toContain('alert');
    expect(text_of(files.get('Trip plan/Packing.md')!)).toContain('[Back](../Trip%20plan.md)');
  });

  it('rewrites the links of a Markdown export to the renamed files', async () => {
    const bytes = zipSync({
      [`Home ${ID}.md`]: strToU8(`# Home\n\nSee [Plan](Home%20${ID}/Plan%20${ID2}.md) and ![map](Home%20${ID}/map.png) and [web](https://example.com/a%20b).\n`),
      [`Home ${ID}/Plan ${ID2}.md`]: strToU8('# Plan\n'),
      [`Home ${ID}/map.png`]: new Uint8Array([1]),
      [`Home ${ID}/Tasks ${ID2}.csv`]: strToU8('Name,Done\n'),
    });
    const result = await convert_notes('notion', [{ name: 'x.zip', bytes }]);
    const files = new Map(result.files.map((file) => [file.path, file.bytes]));
    expect([...files.keys()].sort()).toEqual(['Home.md', 'Home/Plan.md', 'Home/Tasks.csv', 'Home/map.png']);
    expect(result.notes).toBe(2);
    expect(text_of(files.get('Home.md')!)).toBe('# Home\n\nSee [Plan](Home/Plan.md) and ![map](Home/map.png) and [web](https://example.com/a%20b).\n');
  });

  it('keeps every entry inside the import folder, whatever its name says', async () => {
    const bytes = zipSync({
      '../../outside.html': strToU8('<html><body><p>a</p></body></html>'),
      '/abs/page.html': strToU8('<html><body><p>b</p></body></html>'),
      'dir/./../x.png': new Uint8Array([1]),
    });
    const result = await convert_notes('notion', [{ name: 'x.zip', bytes }]);
    const paths = result.files.map((file) => file.path).sort();
    expect(paths).toEqual(['abs/page.md', 'outside.md', 'x.png']);
    for (const path of paths) expect(path.split('/')).not.toContain('..');
  });

  it.each([
    ['not an archive', new Uint8Array([1, 2, 3]), TEXT_NOT_ZIP],
    ['an archive without pages', zipSync({ 'readme.txt': strToU8('x') }), TEXT_NO_NOTES],
  ])('refuses %s', async (_name, bytes, message) => {
    await expect(convert_notes('notion', [{ name: 'x.zip', bytes }])).rejects.toBe(message);
  });
});

describe('Evernote', () => {
  const picture = new Uint8Array([255, 216, 255, 1, 2, 3]);
  const hash = SparkMD5.ArrayBuffer.hash(picture.slice().buffer);
  const enex = (notes: string) => utf8(`<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">
<en-export export-date="20240101T000000Z">${notes}</en-export>`);
  const note = (title: string, body: string, extra = '') => `<note><title>${title}</title>
  <content><![CDATA[<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note>${body}</en-note>]]></content>
  <created>20240131T083000Z</created><updated>20240201T090000Z</updated><tag>travel</tag><tag>2024</tag>${extra}</note>`;

  it('writes each note of a notebook with its tags, times and attachments', async () => {
    const resource = `<resource><data encoding="base64">${btoa(String.fromCharCode(...picture))}</data><mime>image/jpeg</mime>
      <resource-attributes><file-name>photo.jpg</file-name></resource-attributes></resource>
      <note-attributes><source-url>https://example.com/a</source-url></note-attributes>`;
    const bytes = enex(
      note('Kyoto', `<div>Temples <b>and</b> gardens</div><div><en-todo checked="true"/>Book hotel</div><en-media type="image/jpeg" hash="${hash}"/>`, resource) +
        note('Kyoto', '<div>Second note with the same title</div>'),
    );
    const result = await convert_notes('evernote', [{ name: 'Travel.enex', bytes }]);
    const files = new Map(result.files.map((file) => [file.path, file.bytes]));
    expect(result.notes).toBe(2);
    expect([...files.keys()].sort()).toEqual(['Travel/Kyoto 1.md', 'Travel/Kyoto.md', 'Travel/_resources/photo.jpg']);
    expect([...files.get('Travel/_resources/photo.jpg')!]).toEqual([...picture]);
    const kyoto = text_of(files.get('Travel/Kyoto.md')!);
    expect(kyoto).toContain('created: "2024-01-31T08:30:00Z"');
    expect(kyoto).toContain('source: "https://example.com/a"');
    expect(kyoto).toContain('tags:\n  - "travel"\n  - "2024"');
    expect(kyoto).toContain('Temples **and** gardens');
    expect(kyoto).toContain('- [x] Book hotel');
    expect(kyoto).toContain('![photo.jpg](_resources/photo.jpg)');
  });

  it.each([
    ['text that is not XML', utf8('not xml <'), TEXT_NOT_ENEX],
    ['XML of another kind', utf8('<?xml version="1.0"?><html/>'), TEXT_NOT_ENEX],
    ['an export without notes', enex(''), TEXT_NO_NOTES],
  ])('refuses %s', async (_name, bytes, message) => {
    await expect(convert_notes('evernote', [{ name: 'x.enex', bytes }])).rejects.toBe(message);
  });

  it.each([
    ['20240131T083000Z', '2024-01-31T08:30:00Z'],
    ['2024-01-31', undefined],
    ['', undefined],
  ])('reads the time %j', (text, iso) => expect(enex_time(text)).toBe(iso));
});

describe('Google Keep', () => {
  it('writes notes and lists with labels and attachments, and leaves trashed notes out', async () => {
    const keep = (note: object) => strToU8(JSON.stringify(note));
    const bytes = zipSync({
      'Takeout/Keep/Groceries.json': keep({
        title: 'Groceries',
        listContent: [{ text: 'Milk', isChecked: true }, { text: 'Bread', isChecked: false }],
        labels: [{ name: 'home' }],
        createdTimestampUsec: 1_700_000_000_000_000,
        isPinned: true,
      }),
      'Takeout/Keep/Idea.json': keep({ title: '', textContent: 'An idea\nwith details', attachments: [{ filePath: 'pic.jpeg', mimetype: 'image/jpeg' }] }),
      'Takeout/Keep/pic.jpg': new Uint8Array([1, 2]),
      'Takeout/Keep/Old.json': keep({ title: 'Old', textContent: 'gone', isTrashed: true }),
      'Takeout/Keep/Groceries.html': strToU8('<html></html>'),
    });
    const result = await convert_notes('keep', [{ name: 'takeout.zip', bytes }]);
    const files = new Map(result.files.map((file) => [file.path, file.bytes]));
    expect([...files.keys()].sort()).toEqual(['An idea.md', 'Assets/pic.jpeg', 'Groceries.md']);
    const groceries = text_of(files.get('Groceries.md')!);
    expect(groceries).toContain('- [x] Milk\n- [ ] Bread');
    expect(groceries).toContain('created: "2023-11-14T22:13:20Z"');
    expect(groceries).toContain('pinned: true');
    expect(text_of(files.get('An idea.md')!)).toContain('![](Assets/pic.jpeg)');
  });
});

describe('names and links', () => {
  it.each([
    ['a/b:c', 'a b c'],
    ['  spaced  ', 'spaced'],
    ['ends with dots...', 'ends with dots'],
    ['', 'Untitled'],
    ['..', 'Untitled'],
    ['CON', 'CON_'],
    ['x'.repeat(130), 'x'.repeat(120)],
  ])('safe_name(%j) is %j', (title, name) => expect(safe_name(title)).toBe(name));

  it('links between folders with encoded parts', () => {
    expect(relative_link('a/b', 'a/c/d e.md')).toBe('../c/d%20e.md');
    expect(relative_link('', 'x.md')).toBe('x.md');
    expect(relative_link('a', 'a/x.md')).toBe('x.md');
  });

  it('gives repeated names a number, whatever their letter case', () => {
    const book = new NameBook();
    expect(['n/A.md', 'n/a.md', 'n/A.md'].map((path) => book.claim(path))).toEqual(['n/A.md', 'n/a 1.md', 'n/A 2.md']);
  });

  it('writes front matter of strings, lists and flags, leaving out empty values', () => {
    expect(front_matter({ title: 'a "q"', tags: [], flag: false, on: true })).toBe('---\ntitle: "a \\"q\\""\non: true\n---\n\n');
    expect(front_matter({})).toBe('');
    expect(front_matter({ 'Due: soon': 'x', '#tag': 'y', 'Created by': 'z', 标签: 'w', ' lead': 'v' })).toBe(
      '---\n"Due: soon": "x"\n"#tag": "y"\nCreated by: "z"\n标签: "w"\n" lead": "v"\n---\n\n',
    );
  });

  it('round-trips bytes through Base64', () => {
    const bytes = new Uint8Array(70_000).map((_, i) => i % 256);
    expect([...from_base64(to_base64(bytes))]).toEqual([...bytes]);
  });
});

describe('what a conversion writes into the import folder', () => {
  const file = (path: string, text: string) => ({ path, bytes: utf8(text) });
  const existing = (path: string, text: string) => ({ path, data: to_base64(utf8(text)) });

  it('skips files already there, writes new ones, and never replaces other contents', () => {
    const writes = plan_writes(
      [existing('Trip.md', 'old'), existing('Same.md', 'same'), existing('Trip 1.md', 'other')],
      [file('Trip.md', 'new'), file('Same.md', 'same'), file('New.md', 'n')],
    );
    expect(writes.map((write) => write.path)).toEqual(['Trip 2.md', 'New.md']);
    expect(text_of(from_base64(writes[0]!.data))).toBe('new');
  });

  it('recognises a note renamed by an earlier import', () => {
    expect(plan_writes([existing('Trip.md', 'old'), existing('Trip 1.md', 'new')], [file('Trip.md', 'new')])).toEqual([]);
  });
});
