// Stop requests (signals, Ctrl+C) during a run: the file in progress is put
// back as it was before the process ends.
#pragma once

// Installs the handlers of the stop requests that a caller may send: on one,
// cleanup runs, then the process ends as the request asks (the signal's own
// status on POSIX). cleanup must be safe to run at any point of the main
// flow: on POSIX it runs inside a signal handler (only async-signal-safe
// calls), on Windows on the console's control thread. A request the caller has
// set to be ignored stays ignored. A file-size limit makes writes fail instead
// of ending the process. Call it from the main flow's thread: a request that
// reaches a helper thread is passed on to it.
void installstops(void (*cleanup)());

// While held, a stop request waits until the hold is released. Where requests
// are handled on another thread (Windows), the main flow holds them while it
// changes what cleanup would act on, so that cleanup sees a consistent state;
// where a request interrupts the main flow itself (POSIX), these do nothing.
void holdstops();
void releasestops();

// A point of the main flow, while it holds stop requests, at which a waiting
// request may act: then it never returns (the request ends the process).
void stoppoint();
