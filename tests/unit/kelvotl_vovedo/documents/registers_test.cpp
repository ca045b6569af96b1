// vovedoregisters.h against the camera description: every register node of the document, walked
// from the XML, has the address, length, access and port that the constants give, and the other way
// round. The ports serve the constants, the node map the document; this keeps the two in step.
#include "documentfile.h"
#include "vovedoregisters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace DocumentTest;

namespace {
const CDocument& Camera() {
    static const CDocument document(CameraDescriptionFile);
    return document;
}

const char* AccessText(VovEdoRegisters::EAccess access) {
    switch (access) {
        case VovEdoRegisters::EAccess::RO:
            return "RO";
        case VovEdoRegisters::EAccess::WO:
            return "WO";
        case VovEdoRegisters::EAccess::RW:
            return "RW";
    }
    return "?";
}

std::map<std::string, const VovEdoRegisters::SRegister*> TableByNode() {
    std::map<std::string, const VovEdoRegisters::SRegister*> byNode;
    for (const auto& entry : VovEdoRegisters::kRegisterTable) byNode[entry.Node] = &entry;
    return byNode;
}

TEST(RegisterConstants, EveryRegisterNodeMatchesItsConstants) {
    const auto table = TableByNode();
    size_t walked = 0;
    for (pugi::xml_node node : Camera().Root().children()) {
        if (node.type() != pugi::node_element || !IsRegisterKind(node.name())) continue;
        ++walked;
        const std::string name = node.attribute("Name").value();
        SCOPED_TRACE(name);
        const auto found = table.find(name);
        ASSERT_NE(found, table.end()) << "register node without a constant";
        const VovEdoRegisters::SRegister& expected = *found->second;
        EXPECT_EQ(ParseInteger(node.child("Address").child_value()), expected.Address);
        EXPECT_EQ(ParseInteger(node.child("Length").child_value()), expected.Length);
        EXPECT_STREQ(node.child("AccessMode").child_value(), AccessText(expected.Access));
        EXPECT_STREQ(node.child("pPort").child_value(), expected.Port);
        // Exactly one address element: a second one would add to the address.
        EXPECT_EQ(std::distance(node.children("Address").begin(), node.children("Address").end()), 1);
    }
    EXPECT_EQ(walked, std::size(VovEdoRegisters::kRegisterTable)) << "constants without a register node";
    EXPECT_EQ(table.size(), std::size(VovEdoRegisters::kRegisterTable)) << "a node named twice in the table";
}

// The stream grabber's port serves plain 32-bit values; anything else would need other transfers.
TEST(RegisterConstants, StreamGrabberRegistersAreUnsignedLittleEndianWords) {
    for (pugi::xml_node node : Camera().Root().children("IntReg")) {
        SCOPED_TRACE(node.attribute("Name").value());
        EXPECT_STREQ(node.child("pPort").child_value(), "StreamGrabber");
        EXPECT_EQ(ParseInteger(node.child("Length").child_value()),
                  VovEdoRegisters::StreamGrabberRegisterLength);
        EXPECT_STREQ(node.child("Sign").child_value(), "Unsigned");
        EXPECT_STREQ(node.child("Endianess").child_value(), "LittleEndian");
    }
}

// Distinct features never share a register by accident: the only shared addresses are the firmware
// register (two deliberate views) and the start/stop register (two commands writing 1 and 0).
TEST(RegisterConstants, OnlyTheIntendedNodesShareAnAddress) {
    std::map<std::pair<std::string, int64_t>, std::set<std::string>> users;
    for (const auto& entry : VovEdoRegisters::kRegisterTable)
        users[{entry.Port, entry.Address}].insert(entry.Node);
    std::set<std::set<std::string>> shared;
    for (const auto& [key, nodes] : users)
        if (nodes.size() > 1) shared.insert(nodes);
    EXPECT_EQ(shared,
              (std::set<std::set<std::string>>{{"DeviceFirmwareVersion", "FirmwareVersionOverride"}}));

    std::set<std::string> startStopUsers;
    for (pugi::xml_node node : Camera().Root().children("Command"))
        if (std::string(node.child("pValue").child_value()) == "AcquisitionStartStop_Reg")
            startStopUsers.insert(node.attribute("Name").value());
    EXPECT_EQ(startStopUsers, (std::set<std::string>{"AcquisitionStart", "AcquisitionStop"}));
}
}  // namespace
