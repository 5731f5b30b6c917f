// Stand-in page for the shell's own tests: proves modules load from the
// program's origin and that the injected interface answers.
const status = document.getElementById('status');
window.pixlane.invoke('system_info').then(
  (info) => {
    status.textContent = `準備完了 (${info.total_cpus} CPU, ${info.version})`;
    document.documentElement.dataset.ready = '1';
  },
  (error) => { status.textContent = `エラー: ${error}`; },
);
