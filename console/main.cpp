#include "console/CliRun.h"

int main(int argc, char **argv)
{
    return runGlintwatchCli(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
