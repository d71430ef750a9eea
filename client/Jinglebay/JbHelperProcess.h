#pragma once

// Starts the Node.js runtime hidden with the script start.js from the working directory, and
// leaves it running. A missing runtime is silent; nothing is reported.
void start_helper_process();
