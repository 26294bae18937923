// Runs before the first paint: applies the saved theme so the page never flashes the wrong one.
// The desktop shell hands the saved theme to the page's storage before this runs. A browser tab
// against serve mode may have no storage of its own yet (a fresh profile, another port) or an
// old one, so it asks the back end for the saved theme first, once, before anything is drawn.
(function () {
  var root = document.documentElement;

  function savedInCatalogue() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.vellora) return null;
    var key = /(?:^#|&)key=([^&]*)/.exec(location.hash);
    if (!key) return null;
    try {
      var request = new XMLHttpRequest();
      request.open('POST', '/invoke/get_settings', false);
      request.setRequestHeader('Content-Type', 'application/json');
      request.setRequestHeader('X-Vellora-Key', decodeURIComponent(key[1]));
      request.setRequestHeader('X-Vellora-Window', root.classList.contains('assistant') ? 'assistant' : 'main');
      request.send('{}');
      if (request.status !== 200) return null;
      var theme = JSON.parse(request.responseText).theme;
      return theme === 'dark' || theme === 'light' || theme === 'system' ? theme : null;
    } catch (e) {
      // Not reachable or not readable: the tab's own storage decides, as it would offline.
      return null;
    }
  }

  var pref = savedInCatalogue();
  try {
    if (pref) localStorage.setItem('vellora.theme', pref);
    else pref = localStorage.getItem('vellora.theme');
  } catch (e) {
    // No storage: the catalogue's answer, or the system's scheme.
  }
  try {
    if (!pref || pref === 'system') {
      pref = window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
    }
    if (pref === 'light' || pref === 'dark') root.setAttribute('data-theme', pref);
  } catch (e) {
    // No media queries: the page keeps its default dark theme.
  }
})();
