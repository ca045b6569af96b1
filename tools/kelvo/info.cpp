// kelvo info: the record of one device as its transport layer created it, including where its
// camera description came from (XMLSource, XMLExtensionSource_n).

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include <kelvo/device.h>
#include <kelvo/info.h>

#include "command.h"
#include "deviceselection.h"
#include "texttable.h"

namespace KelvoCli {

namespace {

class CInfoCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* info = app.add_subcommand("info", "Show the record of a device, including the sources of its camera description");
        info->add_option("device", m_selector, "Serial number, user-defined name or index of 'kelvo list' (default: the first)");
        info->add_option("--format", m_format, "Output format: table (aligned columns) or tsv (header line, tab-separated)")
            ->check(CLI::IsMember({"table", "tsv"}))
            ->capture_default_str();
        return info;
    }

    int Run(std::ostream& out) override {
        // The sources are recorded when the device is created; opening adds nothing.
        CSelectedDevice device(m_selector);
        const Kelvo::CDeviceInfo& info = device->GetDeviceInfo();
        GenICam::gcstring_vector names;
        info.GetPropertyNames(names);
        CTextTable table({"Property", "Value"});
        for (const GenICam::gcstring& name : names) {
            GenICam::gcstring value;
            info.GetPropertyValue(name, value);
            table.AddRow({name.str(), value.str()});
        }
        table.Print(out, m_format == "tsv" ? TableFormat::Tsv : TableFormat::Aligned);
        return kExitOk;
    }

private:
    std::string m_selector;
    std::string m_format = "table";
};

} // namespace

std::unique_ptr<Command> MakeInfoCommand() {
    return std::make_unique<CInfoCommand>();
}

} // namespace KelvoCli
