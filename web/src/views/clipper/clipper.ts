// The browsers whose extension package the application may carry, in the page's order, with their buttons.
export const BROWSERS = [
  { name: 'chrome', label: '下载 Chrome / Edge 扩展' },
  { name: 'safari', label: '下载 Safari 扩展' },
] as const;
