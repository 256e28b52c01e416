// POSIX: file names are bytes and the terminal shows them as they are.
#include "app/textcode.h"

void useutf8console() {}
