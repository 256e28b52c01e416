// The tool's entry, callable from tests.
#pragma once

// Sets the console colours, shows the help or reads the switches, and runs the
// batch. Returns the exit status; the help screen ends the process itself.
int toolmain(int argc, char **argv);
