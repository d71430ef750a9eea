#pragma once

// Starts the Node.js runtime hidden with the script start.js from the working directory, and
// leaves it running; both programs do this once at start-up and need nothing from it.
// Returns what a shell start returns: 1 (true) when the runtime started, otherwise the error
// code of the failure under its Windows number: 2 (file not found) when no runtime is on
// PATH, 5 (access denied) when one is there but could not be started.
int start_helper_process();
