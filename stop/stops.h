// Stop requests: what ends or stops the process from outside its main flow.
//
// On POSIX these are the signals whose default action ends the process (the
// one list is in stops_posix.cpp), and SIGTSTP and SIGCONT, which stop it and
// let it go on; on Windows, Ctrl+C, Ctrl+Break and the console's closing, log
// off and shut down. This module alone catches them. Whatever must be put
// back before the process ends registers a hook here: the conversion's
// roll-back of the file in progress, the terminal's own settings.
//
// While at least one hook is set, the module's handlers are in place over
// every such request the caller has not set to be ignored; when the last hook
// is cleared, the caller's own dispositions come back. On a request:
//   - one the caller handles itself (a handler of its own was in place): the
//     hooks hear Leaving, the caller's handler runs, then they hear Back;
//   - one that stops the process (SIGTSTP): Leaving, the stop, and Back once
//     it goes on; SIGCONT alone (after SIGSTOP, which cannot be caught): Back;
//   - one that ends the process: the hooks hear Ending, once, then the
//     request does what it would have done without us (the signal's own
//     status on POSIX; on Windows the console's default handler ends the
//     process). A fault raised by an instruction (SIGSEGV, SIGBUS, SIGILL,
//     SIGFPE) ends the process at that instruction, after the hooks.
// On POSIX a signal that reaches another thread than the one that set the
// first hook (the main flow) is passed on to that thread, which alone runs
// the hooks; a fault is handled where it happens.
#pragma once

enum class StopEvent {
    Ending,    // the process ends now: put back what must not stay
    Leaving,   // it stops, or the caller's own handler runs: hand back what was borrowed
    Back,      // it goes on after Leaving
};

// A hook runs at any instruction of the main flow outside a hold (see
// holdstops): on POSIX inside a signal handler, so it may use only
// async-signal-safe calls; on Windows on the console's control thread, while
// the main flow may go on until its next hold.
using StopHook = void (*)(StopEvent event);

// The hooks' places, in the order they run.
enum StopSlot {
    STOP_FILES,      // the conversion of the file in progress
    STOP_TERMINAL,   // the console's modes and colours
    STOP_SLOTS,
};

// Sets the hook of slot, or clears it (null). Call it from the main flow.
void setstophook(StopSlot slot, StopHook hook);

// While held, a stop request waits: it acts when the last hold is released.
// The main flow holds requests while it changes what a hook acts on (makes a
// file and records it, renames and records it), so that a hook never sees
// that half done. Holds nest. Cheap: no system call on POSIX.
void holdstops();
void releasestops();

// From now on a write past the file-size limit fails (POSIX: SIGXFSZ is
// ignored) instead of ending the process; the conversion rolls back a write
// that fails like any other.
void sizelimitfailswrites();

// RAII form of holdstops / releasestops.
class StopHold {
public:
    StopHold() { holdstops(); }
    ~StopHold() { releasestops(); }
    StopHold(const StopHold &) = delete;
    StopHold &operator=(const StopHold &) = delete;
};
