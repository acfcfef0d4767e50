// The synthesis timing page's module settings: the benchmark waits for the state "running"
// and then calls the module's functions.
'use strict';

window.Module = {
  onRuntimeInitialized() {
    document.documentElement.dataset.state = 'running';
  },
};
