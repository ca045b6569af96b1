#include "texttable.h"

#include <algorithm>
#include <ostream>

namespace KelvoCli {

namespace {

std::string OneLine(const std::string& text) {
    std::string line = text;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return line;
}

} // namespace

size_t DisplayWidth(const std::string& text) {
    // Continuation bytes (10xxxxxx) do not start a character.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void CTextTable::AddRow(std::vector<std::string> cells) {
    cells.resize(m_header.size());
    for (std::string& cell : cells)
        cell = OneLine(cell);
    m_rows.push_back(std::move(cells));
}

void CTextTable::Print(std::ostream& out, TableFormat format) const {
    std::vector<size_t> widths(m_header.size(), 0);
    for (size_t column = 0; column < m_header.size(); ++column) {
        widths[column] = DisplayWidth(m_header[column]);
        for (const auto& row : m_rows)
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
    }
    auto printRow = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            if (format == TableFormat::Tsv) {
                line += (column ? "\t" : "") + row[column];
                continue;
            }
            if (column)
                line += "  ";
            line += row[column];
            if (column + 1 < row.size())
                line.append(widths[column] - DisplayWidth(row[column]), ' ');
        }
        if (format == TableFormat::Aligned)
            line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    };
    printRow(m_header);
    for (const auto& row : m_rows)
        printRow(row);
}

} // namespace KelvoCli
