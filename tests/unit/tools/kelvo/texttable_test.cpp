// Aligned and tab-separated output of the tool's tables.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "texttable.h"

using namespace KelvoCli;

namespace {

std::string Print(const CTextTable& table, TableFormat format) {
    std::ostringstream out;
    table.Print(out, format);
    return out.str();
}

TEST(TextTableTest, AlignsByCharactersNotBytes) {
    CTextTable table({"Name", "Value"});
    table.AddRow({"Käse", "1"});
    table.AddRow({"Brot", "22"});
    table.AddRow({"Wurstbrot", "3"});
    EXPECT_EQ(Print(table, TableFormat::Aligned),
              "Name       Value\n"
              "Käse       1\n"
              "Brot       22\n"
              "Wurstbrot  3\n");
}

TEST(TextTableTest, CellsStayOnOneLineAndRowsMatchTheHeader) {
    CTextTable table({"A", "B", "C"});
    table.AddRow({"tab\there", "line\nbreak"});
    table.AddRow({"1", "2", "3", "dropped"});
    EXPECT_EQ(Print(table, TableFormat::Tsv), "A\tB\tC\ntab here\tline break\t\n1\t2\t3\n");
    EXPECT_EQ(Print(table, TableFormat::Aligned),
              "A         B           C\n"
              "tab here  line break\n"
              "1         2           3\n");
}

TEST(TextTableTest, DisplayWidthCountsCodePoints) {
    EXPECT_EQ(DisplayWidth(""), 0u);
    EXPECT_EQ(DisplayWidth("abc"), 3u);
    EXPECT_EQ(DisplayWidth("\xC3\xA4"), 1u);         // ä
    EXPECT_EQ(DisplayWidth("\xE2\x82\xAC" "5"), 2u); // €5
}

} // namespace
