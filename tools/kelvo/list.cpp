// kelvo list: every device of every transport layer.

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include <kelvo/list.h>
#include <kelvo/tlfactory.h>

#include "command.h"
#include "texttable.h"

namespace KelvoCli {

namespace {

class CListCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* list = app.add_subcommand("list", "List every device of every transport layer");
        list->add_option("--format", m_format, "Output format: table (aligned columns) or tsv (header line, tab-separated)")
            ->check(CLI::IsMember({"table", "tsv"}))
            ->capture_default_str();
        return list;
    }

    int Run(std::ostream& out) override {
        Kelvo::DeviceInfoList devices;
        Kelvo::CTlFactory::GetInstance().EnumerateDevices(devices);
        if (devices.empty()) {
            out << "No devices found.\n";
            return kExitOk;
        }
        const bool tsv = m_format == "tsv";
        std::vector<std::string> header{"DeviceClass", "SerialNumber", "FriendlyName", "FullName", "UserDefinedName"};
        // People select a device by its index in this list.
        if (!tsv)
            header.insert(header.begin(), "#");
        CTextTable table(header);
        for (size_t i = 0; i < devices.size(); ++i) {
            const Kelvo::CDeviceInfo& info = devices[i];
            std::vector<std::string> row{info.GetDeviceClass().str(), info.GetSerialNumber().str(),
                                         info.GetFriendlyName().str(), info.GetFullName().str(),
                                         info.GetUserDefinedName().str()};
            if (!tsv)
                row.insert(row.begin(), std::to_string(i));
            table.AddRow(std::move(row));
        }
        table.Print(out, tsv ? TableFormat::Tsv : TableFormat::Aligned);
        return kExitOk;
    }

private:
    std::string m_format = "table";
};

} // namespace

std::unique_ptr<Command> MakeListCommand() {
    return std::make_unique<CListCommand>();
}

} // namespace KelvoCli
