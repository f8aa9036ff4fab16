// Signal set-up that must happen first in main, before any thread exists:
// the main loop takes SIGINT and SIGTERM from a signalfd, and a peer gone
// mid-send must not kill the process.
#pragma once

namespace korvex {

// Blocks SIGINT and SIGTERM in the calling thread, so every thread started
// later inherits the mask and the signals wait for the main loop; ignores SIGPIPE.
void BlockCloseSignals();

}  // namespace korvex
