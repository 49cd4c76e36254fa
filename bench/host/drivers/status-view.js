// The console idling on the status view, as a user leaves it: the view that
// polls the most (the sources and both progress requests every 5 s).
window.location.hash = '#status';
