/*
 * Passes the command line to toolmain, whose result becomes the exit status.
 */
#include "app/toolmain.h"

int main(int argc, char **argv)
{
    return toolmain(argc, argv);
}
