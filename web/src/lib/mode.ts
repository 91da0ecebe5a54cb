// Browser mode: the page was served to an ordinary browser by the local service's web server, which marks
// the html element with data-nuv-web. Read once at module load; constant for the life of the page.
export const browser_mode: boolean =
  typeof document !== 'undefined' && document.documentElement.hasAttribute('data-nuv-web');
