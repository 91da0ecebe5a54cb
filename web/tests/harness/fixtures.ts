// Fixture data of the development page.

export interface FileRow {
  name: string;
  size: number;
}

export function file_rows(count: number): FileRow[] {
  const words = ['报告', 'notes', 'Budget', '会议纪要', 'design', 'Zeta', 'alpha', '论文', 'readme', 'Mango'];
  return Array.from({ length: count }, (_, i) => ({ name: `${words[i % words.length]} ${String(i + 1).padStart(5, '0')}.md`, size: (i * 7919) % 100_000 }));
}

export interface FolderNode {
  path: string;
  name: string;
  folder: boolean;
  children?: FolderNode[] | null;
}

export function folder_tree(): FolderNode[] {
  const leaf = (parent: string, name: string): FolderNode => ({ path: `${parent}/${name}`, name, folder: false });
  const folder = (parent: string, name: string, children: (p: string) => FolderNode[] | null): FolderNode => {
    const path = `${parent}/${name}`;
    return { path, name, folder: true, children: children(path) };
  };
  return [
    folder('/home/me', 'Documents', (p) => [
      folder(p, '项目', (q) => [leaf(q, '计划.md'), leaf(q, 'budget.xlsx'), folder(q, '归档', (r) => [leaf(r, 'old.txt')])]),
      folder(p, 'notes', (q) => Array.from({ length: 30 }, (_, i) => leaf(q, `note-${i + 1}.md`))),
      leaf(p, 'readme.md'),
    ]),
    folder('/home/me', '论文', () => null),
    folder('/home/me', 'Empty', () => []),
  ];
}

export const MARKDOWN_SAMPLE = `# 本地知识库

NUV Davo 把文件夹变成可以**搜索**和*提问*的知识库 [1]，回答附上出处 [2]。访问 https://example.com/docs 或 www.example.org 了解更多。

## 公式

质能方程 $E = mc^2$，价格是 $5 到 $10。

$$
\\int_0^1 x^2\\,dx = \\frac{1}{3}
$$

## 代码

\`\`\`python
def answer(question: str) -> str:
    # 检索原文，再回答
    return search(question)[0]
\`\`\`

| 模式 | 说明 |
|---|---|
| 深入 | 检索并判断相关原文 |
|  |  |
| 快速 | 直接搜索 |

- [x] 添加文件夹
- [ ] 提问

> 引用：原文件已更新。

[相关文档](other.md) · <a href="javascript:alert(1)">危险链接</a> <img src=x onerror="window.__xss=1">
`;

export function plain_sample(): string {
  return Array.from({ length: 400 }, (_, i) => `第 ${i + 1} 行：本地知识库的索引与检索。Line ${i + 1} of the plain reader.`).join('\n');
}

// A text of about `megabytes` MB with lines of varying length, built quickly.
export function large_text(megabytes: number): string {
  const lines = [
    'The quick brown fox jumps over the lazy dog while the index keeps every file in step.',
    '本地知识库把文件夹变成可以搜索和提问的资料库，回答会附上出处方便核对。',
    '',
    'A longer line that wraps on narrow windows: '.repeat(6),
    'short',
  ];
  const block = Array.from({ length: 200 }, (_, i) => `${i % 7 === 0 ? 'needle ' : ''}${lines[i % lines.length]}`).join('\n') + '\n';
  return block.repeat(Math.ceil((megabytes * 1024 * 1024) / block.length));
}

export function long_markdown(kilobytes: number): string {
  const section = (i: number) =>
    `## Section ${i}\n\nSome **bold** text with a [link](https://example.com/${i}), \`code\`, $x_${i}^2$ and words to fill the line ${i}.\n\n` +
    `- item one\n- item two with *emphasis*\n\n\`\`\`js\nconst value${i} = compute(${i});\n\`\`\`\n\n| a | b |\n|---|---|\n| ${i} | ${i * 2} |\n\n`;
  let text = '';
  for (let i = 0; text.length < kilobytes * 1024; i += 1) text += section(i);
  return text;
}

// A page image as a data source (an SVG with the page number), as the PDF loader answers.
export function page_image(index: number): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="600" height="800"><rect width="600" height="800" fill="#fff"/><text x="300" y="400" font-size="48" text-anchor="middle" fill="#333">Page ${index + 1}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}
