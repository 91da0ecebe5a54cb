// The frame's own parts that its first frame does not draw, each a chunk of its own with the component
// library they are made of (about 110 KB of script the start no longer evaluates before its first frame):
// the context menu's host, and the tutorial of a first start.
export const CONTEXT_MENU_HOST = () => import('../components/ContextMenuHost.svelte');
export const TUTORIAL = () => import('../components/Tutorial.svelte');
