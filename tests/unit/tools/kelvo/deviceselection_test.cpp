// How a <device> argument picks a camera out of the `kelvo list` order.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <genapi/exceptions.h>

#include "deviceselection.h"

using namespace KelvoCli;

namespace {

Kelvo::CDeviceInfo Device(const char* serial, const char* userDefinedName) {
    Kelvo::CDeviceInfo info;
    info.SetDeviceClass("Test");
    info.SetSerialNumber(serial);
    info.SetUserDefinedName(userDefinedName);
    return info;
}

const Kelvo::DeviceInfoList kDevices{Device("0815-0000", "Left"), Device("0815-0001", ""), Device("2", "Right"),
                                     Device("0815-0003", "Twin"), Device("0815-0004", "Twin"), Device("0815-0005", "1")};

struct SelectCase {
    const char* name;
    const char* selector;
    const char* serial; // null: the selection fails
    const char* messagePart;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectDeviceTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectDeviceTest, PicksTheNamedDeviceOrSaysWhyNot) {
    const SelectCase& c = GetParam();
    if (c.serial) {
        EXPECT_EQ(SelectDevice(kDevices, c.selector).GetSerialNumber(), c.serial);
        return;
    }
    try {
        SelectDevice(kDevices, c.selector);
        FAIL() << "selected a device for '" << c.selector << "'";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find(c.messagePart), std::string::npos) << e.GetDescription();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spec, SelectDeviceTest,
    ::testing::Values(SelectCase{"EmptyMeansFirst", "", "0815-0000", nullptr},
                      SelectCase{"Serial", "0815-0001", "0815-0001", nullptr},
                      SelectCase{"UserDefinedName", "Right", "2", nullptr},
                      SelectCase{"Index", "4", "0815-0004", nullptr},
                      SelectCase{"SerialBeatsIndex", "2", "2", nullptr},
                      SelectCase{"NameBeatsIndex", "1", "0815-0005", nullptr},
                      SelectCase{"IndexZero", "0", "0815-0000", nullptr},
                      SelectCase{"IndexPastTheEnd", "6", nullptr, "No device '6'"},
                      SelectCase{"Unknown", "Nope", nullptr, "No device 'Nope'"},
                      SelectCase{"NegativeIsNoIndex", "-1", nullptr, "No device '-1'"},
                      SelectCase{"TrailingTextIsNoIndex", "3x", nullptr, "No device '3x'"},
                      SelectCase{"LeadingBlankIsNoIndex", " 3", nullptr, "No device ' 3'"},
                      SelectCase{"HugeIndex", "99999999999999999999", nullptr, "No device"},
                      SelectCase{"NameGivenTwice", "Twin", nullptr, "Several devices are named 'Twin'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectDeviceEmptyTest, NoDevicesIsAFailure) {
    EXPECT_THROW(SelectDevice(Kelvo::DeviceInfoList(), ""), GenICam::RuntimeException);
}

} // namespace
