// Every test starts with every dictionary loaded, as a page has once its language is chosen.
import { LANGUAGE_CODES } from './lib/i18n';
import { load_dictionary } from './lib/i18n/translate';

await Promise.all(LANGUAGE_CODES.map((code) => load_dictionary(code)));
