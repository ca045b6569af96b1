// kelvo get and kelvo set: read feature values as text, or write them in order. With
// KELVO_VOVEDO_PFS_PATH set, the emulation keeps written values in the camera's settings file,
// which the device saves when it closes.

#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <kelvo/device.h>

#include "command.h"
#include "deviceselection.h"
#include "featureaccess.h"

namespace KelvoCli {

namespace {

constexpr const char* kSelectorHelp = "Serial number, user-defined name or index of 'kelvo list' (\"\" for the first)";

class CGetCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* get = app.add_subcommand("get", "Print feature values of a device, one per line");
        get->add_option("device", m_selector, kSelectorHelp)->required();
        get->add_option("features", m_features, "Feature names")->required();
        return get;
    }

    int Run(std::ostream& out) override {
        CSelectedDevice device(m_selector);
        device->Open(Kelvo::Control);
        GenApi::INodeMap& map = NodeMapOf(*device);
        // All or nothing, so that a script never takes one value for another.
        std::vector<std::string> values;
        for (const std::string& feature : m_features)
            values.push_back(ReadFeature(map, feature));
        device->Close();
        for (const std::string& value : values)
            out << value << '\n';
        return kExitOk;
    }

private:
    std::string m_selector;
    std::vector<std::string> m_features;
};

class CSetCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* set = app.add_subcommand("set", "Write feature values of a device, in order");
        set->add_option("device", m_selector, kSelectorHelp)->required();
        set->add_option("assignments", m_assignments, "Feature=Value, written in the order given")
            ->required()
            ->check(CLI::Validator(
                [](std::string& text) {
                    return ParseAssignment(text) ? std::string()
                                                 : "expected Feature=Value with a feature name, not '" + text + "'";
                },
                "FEATURE=VALUE"));
        return set;
    }

    int Run(std::ostream&) override {
        CSelectedDevice device(m_selector);
        device->Open(Kelvo::Control);
        GenApi::INodeMap& map = NodeMapOf(*device);
        // The first failure stops; what was written before it stays, and is saved on closing.
        for (const std::string& text : m_assignments)
            WriteFeature(map, *ParseAssignment(text));
        // Closing saves the settings file; its failure is the user's to see.
        device->Close();
        return kExitOk;
    }

private:
    std::string m_selector;
    std::vector<std::string> m_assignments;
};

} // namespace

std::unique_ptr<Command> MakeGetCommand() {
    return std::make_unique<CGetCommand>();
}

std::unique_ptr<Command> MakeSetCommand() {
    return std::make_unique<CSetCommand>();
}

} // namespace KelvoCli
