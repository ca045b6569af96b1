// kelvo: lists and drives the cameras of every Kelvo transport layer.
//
// A subcommand is one file implementing Command and one line in kCommands.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <genapi/exceptions.h>
#include <os/environment.h>

#include "cameracount.h"
#include "command.h"
#include "xmlbinding.h"

namespace {

using namespace KelvoCli;

const CommandMaker kCommands[] = {
    MakeListCommand,
    MakeInfoCommand,
    MakeFeaturesCommand,
    MakeGetCommand,
    MakeSetCommand,
    MakeGrabCommand,
    MakeServeCommand,
    MakeViewCommand,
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

// A usage error of our own, in the parser's format.
int UsageError(const std::string& message) {
    std::cerr << "kelvo: " << message << "\nRun with --help for more information.\n";
    return kExitUsage;
}

// Output that did not reach stdout (a full disk, a closed pipe end) is a failure, not a success
// with nothing printed.
int FinishOutput(int exitCode, const std::string& who) {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed)
        return exitCode;
    const int error = errno;
    std::cerr << who << ": cannot write to standard output";
    if (error != 0)
        std::cerr << ": " << std::strerror(error);
    std::cerr << '\n';
    return kExitFailure;
}

// The camera count for this process: an explicit --cameras wins; otherwise the caller's
// KELVO_VOVEDO stays (with a warning when the emulation cannot use it as it stands), and without
// one the tool offers one camera. The plug-in reads the variable whenever it enumerates, so it is
// set before the factory loads anything.
void SetCameraCount(const std::optional<std::string>& cameras) {
    if (cameras) {
        KelvoOs::SetEnvironmentVariable(kCamerasVariable, cameras->c_str());
        return;
    }
    if (!KelvoOs::EnvironmentVariableExists(kCamerasVariable)) {
        KelvoOs::SetEnvironmentVariable(kCamerasVariable, "1");
        return;
    }
    const std::string value = KelvoOs::GetEnvironmentVariableFull(kCamerasVariable).value_or("");
    if (const std::optional<std::string> warning = CameraVariableWarning(value))
        std::cerr << *warning << '\n';
}

int Run(int argc, char** argv) {
    CLI::App app("Lists and drives the cameras of every Kelvo transport layer.", "kelvo");
    app.set_version_flag("--version", std::string("kelvo ") + VOVEDO_VERSION);
    std::string cameras;
    CLI::Option* camerasOption = app.add_option("--cameras", cameras,
                   "Number of emulated cameras (1.." + std::to_string(kMaxCameras) +
                       ") for this run; wins over KELVO_VOVEDO; without either, 1")
        ->type_name("N")
        ->check(CLI::Validator([](std::string& text) { return CheckCamerasArgument(text); }, "", "camera count"));
    AddXmlBindingOptions(app, GlobalXmlBinding());
    // Global options may follow the subcommand too.
    app.fallthrough();
    app.require_subcommand(0, 1);

    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
    std::string names;
    for (CommandMaker make : kCommands) {
        std::unique_ptr<Command> command = make();
        CLI::App* subcommand = command->Add(app);
        names += (names.empty() ? "" : ", ") + subcommand->get_name();
        commands.emplace_back(subcommand, std::move(command));
    }
    // Unknown words are collected rather than rejected by the parser, so that the error can name
    // them: the parser's own message for an unknown subcommand is only that one is required.
    app.allow_extras();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end the parse with exit code 0; anything else is a usage error.
        return FinishOutput(app.exit(e) == 0 ? kExitOk : kExitUsage, "kelvo");
    }

    const std::vector<std::string> extras = app.remaining();
    std::pair<CLI::App*, std::unique_ptr<Command>>* chosen = nullptr;
    for (auto& entry : commands) {
        if (entry.first->parsed())
            chosen = &entry;
    }
    if (!chosen && !extras.empty() && extras.front().rfind('-', 0) != 0)
        return UsageError("unknown command \"" + extras.front() + "\" (commands: " + names + ")");
    if (!extras.empty())
        return UsageError("unexpected argument \"" + extras.front() + "\"");
    if (!chosen)
        return UsageError("a command is required (" + names + ")");

    SetCameraCount(camerasOption->count() > 0 ? std::optional<std::string>(cameras) : std::nullopt);
    const std::string name = chosen->first->get_name();
    return FinishOutput(RunReporting(name, *chosen->second), "kelvo " + name);
}

} // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
