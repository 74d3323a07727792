

function isOffline() {
  return true;
}
