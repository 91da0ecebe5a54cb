// The interface's primitives, styled once in app.css with the theme's custom properties.
export { default as Button } from './Button.svelte';
export { default as Dialog } from './Dialog.svelte';
export { default as Field } from './Field.svelte';
export { default as IconButton } from './IconButton.svelte';
export { default as List } from './List.svelte';
export { default as Menu } from './Menu.svelte';
export { default as PathText } from './PathText.svelte';
export { default as MenuItems } from './MenuItems.svelte';
export { default as NameText } from './NameText.svelte';
export { name_text } from './name_text';
export { default as Tabs } from './Tabs.svelte';
export { default as Tooltip } from './Tooltip.svelte';
export { default as Tree } from './Tree.svelte';
export type { TreeRow, TreeSource } from './tree';
