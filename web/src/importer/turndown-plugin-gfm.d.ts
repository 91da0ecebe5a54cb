// The GFM rules of turndown (tables, strikethrough, task lists) ship without type declarations.
declare module 'turndown-plugin-gfm' {
  import type TurndownService from 'turndown';
  export const gfm: TurndownService.Plugin;
}
