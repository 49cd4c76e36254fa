# The page's files, for cmake/BuildPage.cmake: every file served, each as
# it stands here but the one script `app.js`, which is joined from its
# parts in this order into one strict-mode function (see README.md, "The
# script's files").
set(BRINDLE_PAGE_FILES index.html app.css app.js README.md)
set(BRINDLE_PAGE_SCRIPT app.js)
set(BRINDLE_PAGE_SCRIPT_PARTS
  js/core.js
  js/sources.js
  js/key.js
  js/progress.js
  js/gates.js
  js/hosts.js
  js/pairing.js
  js/update.js
  js/start.js)
