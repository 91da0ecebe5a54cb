// Menus, pop-overs and tooltips open in one layer at the end of the page, where they stand above every view
// and no scrolling box clips them. The layer is a labelled region, so that what opens there is inside a
// landmark like the rest of the page; while nothing is open in it, it is not drawn and not in the
// accessibility tree (no empty landmark).
import { t } from '../i18n';

export const POPUP_LAYER_LABEL = '菜单与提示';

let layer: HTMLElement | null = null;

export function popup_layer(): HTMLElement {
  if (layer?.isConnected) return layer;
  const made = document.createElement('div');
  made.id = 'popup-layer';
  made.className = 'popup-layer';
  made.setAttribute('role', 'region');
  document.body.append(made);
  layer = made;
  // The layer lives as long as the page; its name follows the interface's language.
  t.subscribe((translate) => made.setAttribute('aria-label', translate(POPUP_LAYER_LABEL)));
  return made;
}
