/*
 * Prepares the standard streams, then makes the command line's result the exit status.
 */
#include "console/CliRun.h"
#include "console/SystemIo.h"

int main(int argc, char **argv)
{
    setUpStandardStreams();
    return runGlintwatchCli(commandLineArguments(argc, argv));
}
