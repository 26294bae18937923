// Runs before the first paint: applies the stored theme so the page never flashes the wrong one.
(function () {
  try {
    var pref = localStorage.getItem('vellora.theme') || 'system';
    if (pref === 'system') {
      pref = window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
    }
    if (pref === 'light' || pref === 'dark') document.documentElement.setAttribute('data-theme', pref);
  } catch (e) {
    // No storage or no media queries: the page keeps its default dark theme.
  }
})();
