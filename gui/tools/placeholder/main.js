// Stand-in page script, embedded until frontend/main.js exists.
function quillmexPlaceholderVersion() {
  const badge = document.getElementById('version-badge');
  window.quillmex.invoke('get_version').then(v => { badge.textContent = 'v' + v; }, () => {});
}
