// Applies the chosen theme before the page body is drawn. Loaded by every page as a plain
// script in <head>; the choice lives in local storage under "orlune-theme".
(function () {
  'use strict';
  var KEY = 'orlune-theme';
  var FALLBACK = 'default';

  function clean(name) {
    if (typeof name !== 'string') return FALLBACK;
    var n = name.trim().toLowerCase();
    return /^[a-z0-9_-]+$/.test(n) ? n : FALLBACK;
  }

  function stored() {
    try {
      var value = window.localStorage.getItem(KEY);
      return value === null ? FALLBACK : clean(value);
    } catch (e) {
      return FALLBACK;
    }
  }

  var current = stored();

  function apply(theme) {
    var link = document.querySelector('link[data-theme="true"]');
    if (link) {
      link.setAttribute('href', '/themes/' + theme + '/theme.css');
      link.setAttribute('data-theme-active', theme);
    }
    document.documentElement.setAttribute('data-theme', theme);
  }

  function asset(path) {
    return '/themes/' + current + '/' + path;
  }

  window.__orluneThemeAsset = asset;
  window.OrluneTheme = {
    get: function () {
      return current;
    },
    set: function (name) {
      current = clean(name);
      try {
        window.localStorage.setItem(KEY, current);
      } catch (e) {
        // A page without storage still switches; the choice is just not kept.
      }
      apply(current);
      return current;
    },
    asset: asset,
  };
  apply(current);
})();
