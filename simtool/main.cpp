// vorlix-sim: the simulated card from the shell, as a bench drives and reads it.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "simtool/Commands.h"
#include "simtool/Options.h"

#ifndef VORLIX_VERSION
#define VORLIX_VERSION "0"
#endif

namespace {

void RequestStop(int)
{
    simtool::StopRequested.store(true);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const simtool::Parsed parsed = simtool::Parse(args);
    simtool::Output out;
    if (!parsed.error.empty()) {
        out.Error(parsed.error);
        return simtool::BadInput;
    }
    if (parsed.options.command == simtool::Command::Help) {
        std::fputs(simtool::HelpText().c_str(), stdout);
        return simtool::Done;
    }
    if (parsed.options.command == simtool::Command::Version) {
        std::printf("vorlix-sim %s\n", VORLIX_VERSION);
        return simtool::Done;
    }
    // A reader that goes away ends the command quietly (write fails with EPIPE); Ctrl+C ends
    // --follow and --watch after the line they are writing.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    return simtool::Run(parsed.options, out);
}
