// The operator's close request on a headless daemon: SIGINT or SIGTERM.
// Until the main loop handles signals itself, main waits here.
#pragma once

namespace korvex {

// Blocks SIGINT and SIGTERM in the calling thread. Called first in main, so
// every thread started later inherits the mask and the signals stay pending
// for the one waiter; SIGPIPE is ignored (a peer gone mid-send is not fatal).
void BlockCloseSignals();

// Waits until SIGINT or SIGTERM is pending and returns its number.
int WaitForCloseSignal();

}  // namespace korvex
