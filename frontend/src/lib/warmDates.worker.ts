// Runs on a worker thread while the page builds itself. A page's first date formatter loads the
// locale's date data and the time zone, which costs more than a whole screen of cards; the page
// process keeps them for every thread, so made here first, the page's own formatters come cheap.
new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(new Date());
new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' }).format(new Date());
close();
