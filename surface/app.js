// Operator console: the page's only script. One strict-mode function, no
// global names; every datum comes from the runtime through `invoke`.
(function () {
  'use strict';

  // ===== core: invoke, el, slot, fill, badge (owner: page core) =====
  // ===== end core helpers =====

  // ===== views: sources and connections (renderApp, renderSources) =====
  // ===== end views: sources =====

  // ===== views: key and sign-in (readOb, renderOnboarding, initOnboarding, key form, renderLogin) =====
  // ===== end views: key =====

  // ===== views: project progress and chat (renderProgress, stageCard, renderMemory, chat form) =====
  // ===== end views: progress =====

  // ===== views: human gates (renderGates, gateCard) =====
  // ===== end views: gates =====

  // ===== views: host plugins (hp, HOST_NAMES, hpBadge, HP_REASONS, renderHosts, hpPoll, hpInstall, hpUninstall) =====
  // ===== end views: hosts =====

  // ===== views: device pairing (PAIR_NEXT, pairNext, pairLoggedIn, renderPairing, pairing form) =====
  // ===== end views: pairing =====

  // ===== views: install and update (renderUpdate, copy button) =====
  // ===== end views: update =====

  // ===== core: refresh, routing, start-up wiring, poll (owner: page core) =====
  // ===== end core wiring =====
}());
