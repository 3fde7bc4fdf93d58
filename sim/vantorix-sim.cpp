// vantorix-sim: changes the virtual board live, from outside the programs
// that use it. See vantorix-sim help.

#include "sim/SimCommands.h"
#include "sim/SimState.h"

#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include "device/Utf16.h"
#endif

namespace {

// The words after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char *argv[])
{
#ifdef _WIN32
    // argv is in the ANSI code page, which cannot hold every path: take the
    // command line as Windows keeps it, in UTF-16.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i)
            args.push_back(utf16::narrow(wide[i]));
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> args = arguments(argc, argv);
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
