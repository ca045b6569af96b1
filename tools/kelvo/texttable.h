#pragma once
// Rows of text printed either as aligned columns for people or as tab-separated values for
// programs.

#include <iosfwd>
#include <string>
#include <vector>

namespace KelvoCli {

enum class TableFormat { Aligned, Tsv };

class CTextTable {
public:
    explicit CTextTable(std::vector<std::string> header) : m_header(std::move(header)) {}

    // A row with fewer cells than the header is padded with empty ones, extra cells are dropped.
    void AddRow(std::vector<std::string> cells);
    bool IsEmpty() const noexcept { return m_rows.empty(); }

    // Header first. Tabs and line breaks inside a cell become blanks, so that every row stays
    // one line; aligned columns are two blanks apart and lines carry no trailing blanks.
    void Print(std::ostream& out, TableFormat format) const;

private:
    std::vector<std::string> m_header;
    std::vector<std::vector<std::string>> m_rows;
};

// The number of characters (UTF-8 code points) in `text`, for alignment.
size_t DisplayWidth(const std::string& text);

} // namespace KelvoCli
