// The demo application's engine (placeholder).
function isOffline() { return false; }
