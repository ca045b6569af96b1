// kelvo: lists and drives the cameras of every Kelvo transport layer.
//
// A subcommand is one file implementing Command and one line in kCommands.

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <genapi/exceptions.h>
#include <os/environment.h>

#include "command.h"
#include "xmlbinding.h"

namespace {

using namespace KelvoCli;

const CommandMaker kCommands[] = {
    MakeListCommand,
};

constexpr const char* kCamerasVariable = "KELVO_VOVEDO";

// Runs one subcommand; a failure becomes one line on stderr naming the command and the reason.
int RunReporting(const std::string& name, Command& command) {
    try {
        return command.Run(std::cout);
    } catch (const GenICam::GenericException& e) {
        std::cerr << "kelvo " << name << ": " << e.GetDescription() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "kelvo " << name << ": " << e.what() << '\n';
    }
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Lists and drives the cameras of every Kelvo transport layer.", "kelvo");
    app.set_version_flag("--version", std::string("kelvo ") + VOVEDO_VERSION);
    int cameras = 1;
    app.add_option("--cameras", cameras, "Number of emulated cameras, used when KELVO_VOVEDO is unset")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    AddXmlBindingOptions(app, GlobalXmlBinding());
    // Global options may follow the subcommand too.
    app.fallthrough();
    app.require_subcommand(1);

    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
    for (CommandMaker make : kCommands) {
        std::unique_ptr<Command> command = make();
        CLI::App* subcommand = command->Add(app);
        commands.emplace_back(subcommand, std::move(command));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end the parse with exit code 0; anything else is a usage error.
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    // Out of the box the emulation offers cameras; the plug-in reads the variable whenever it
    // enumerates, so it is set before the factory loads anything.
    if (!KelvoOs::EnvironmentVariableExists(kCamerasVariable))
        KelvoOs::SetEnvironmentVariable(kCamerasVariable, std::to_string(cameras).c_str());

    for (auto& [subcommand, command] : commands) {
        if (subcommand->parsed())
            return RunReporting(subcommand->get_name(), *command);
    }
    return kExitUsage;
}
