// The character set of file names and of what the tool prints.
#pragma once

// Makes the console show what the tool prints as UTF-8 for as long as the
// process runs, and puts the console's own setting back when it ends (also
// when a stop request ends it). Where names are bytes shown as they are, this
// does nothing.
void useutf8console();
