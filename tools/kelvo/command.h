#pragma once
// A subcommand of the kelvo tool. Each lives in a file of its own and is listed once in main.cpp.

#include <iosfwd>
#include <memory>

namespace CLI {
class App;
}

namespace KelvoCli {

// Exit codes of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // something the user must see failed
inline constexpr int kExitUsage = 2;   // the command line is wrong

class Command {
public:
    virtual ~Command() = default;
    // Adds the subcommand with its options to `app`; returns it.
    virtual CLI::App* Add(CLI::App& app) = 0;
    // Runs the parsed subcommand; returns the exit code. GenICam and standard exceptions reach
    // the caller, which reports them as one line and exit code 1.
    virtual int Run(std::ostream& out) = 0;
};

using CommandMaker = std::unique_ptr<Command> (*)();

std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeFeaturesCommand();
std::unique_ptr<Command> MakeGetCommand();
std::unique_ptr<Command> MakeSetCommand();
std::unique_ptr<Command> MakeGrabCommand();
std::unique_ptr<Command> MakeServeCommand();
std::unique_ptr<Command> MakeViewCommand();

} // namespace KelvoCli
