// vantorix-sim: changes the virtual board live, from outside the programs
// that use it. See vantorix-sim help.

#include "sim/SimCommands.h"
#include "sim/SimState.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string path = vsim::defaultStatePath();
    if (args.size() >= 2 && args[0] == "--state") {
        path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        vsim::printUsage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    std::string error;
    vsim::State *state = vsim::mapState(path, &error);
    if (state == nullptr) {
        std::cerr << "vantorix-sim: " << error << '\n';
        return 1;
    }
    return vsim::runCommand(*state, path, args, std::cout, std::cerr);
}
