// A Vite plugin that keeps only the WOFF2 faces of KaTeX's style sheet: every engine the interface runs in
// reads WOFF2, so the WOFF and TrueType copies would only make the built interface larger.
export function katex_woff2_only() {
  return {
    name: 'nuv-katex-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/katex(\.min)?\.css$/.test(id.split('?')[0])) return null;
      return { code: code.replace(/,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\("(?:woff|truetype)"\)/g, ''), map: null };
    },
  };
}
