// kelvo features: the category tree of an open device with each feature's value, access mode
// and range.

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include <kelvo/device.h>

#include "command.h"
#include "deviceselection.h"
#include "featureaccess.h"

namespace KelvoCli {

namespace {

class CFeaturesCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* features = app.add_subcommand("features", "Show the feature tree of a device with values, access modes and ranges");
        features->add_option("device", m_selector, "Serial number, user-defined name or index of 'kelvo list' (default: the first)");
        return features;
    }

    int Run(std::ostream& out) override {
        CSelectedDevice device(m_selector);
        device->Open(Kelvo::Control);
        PrintFeatureTree(FeatureTree(NodeMapOf(*device)), out);
        // Closing saves the settings file; its failure is the user's to see.
        device->Close();
        return kExitOk;
    }

private:
    std::string m_selector;
};

} // namespace

std::unique_ptr<Command> MakeFeaturesCommand() {
    return std::make_unique<CFeaturesCommand>();
}

} // namespace KelvoCli
