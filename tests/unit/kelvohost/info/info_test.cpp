#include <kelvo/info.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <abi/slotof.h>

namespace {

using Kelvo::CDeviceInfo;
using Kelvo::gcstring;

// A record as a transport layer builds it: not user-provided, no modification reported.
CDeviceInfo EnumeratedRecord(const char* serial) {
    CDeviceInfo info;
    info.ClearUserProvidedFlag();
    info.SetDeviceClass("DravikVovEdo");
    info.SetFullName(gcstring("Emulation (") + serial + ")");
    info.SetVendorName("Dravik");
    info.SetModelName("Emulation");
    info.SetUserDefinedName("");
    info.SetSerialNumber(serial);
    info.ClearAccessFlags();
    return info;
}

// The first virtual a derived class adds shows where the destructor's two entries end.
struct PropertiesProbe : Kelvo::IProperties {
    virtual void Next() = 0;
};

TEST(InfoSlots, PropertiesSlotOrder) {
    using Kelvo::IProperties;
    using VovEdoTest::SlotOf;
    EXPECT_EQ(SlotOf(&IProperties::GetPropertyNames), 0u);
    EXPECT_EQ(SlotOf(&IProperties::GetPropertyAvailable), 1u);
    EXPECT_EQ(SlotOf(&IProperties::GetPropertyValue), 2u);
    EXPECT_EQ(SlotOf(&IProperties::SetPropertyValue), 3u);
    EXPECT_EQ(SlotOf(&IProperties::IsSubset), 4u);
    EXPECT_EQ(SlotOf(&IProperties::IsUserProvided), 5u);
    EXPECT_EQ(SlotOf(&PropertiesProbe::Next), 8u) << "the destructor is slot 6 (two entries)";
}

TEST(InfoFlags, UserProvidedUntilCleared) {
    CDeviceInfo info;
    EXPECT_TRUE(info.IsUserProvided());
    info.SetSerialNumber("0815-0000");
    EXPECT_TRUE(info.IsUserProvided()) << "setting a property does not change who filled the record in";
    info.ClearUserProvidedFlag();
    EXPECT_FALSE(info.IsUserProvided());
    info.SetFriendlyName("x");
    EXPECT_FALSE(info.IsUserProvided());
    // Through the interface slot as well as the record class.
    const Kelvo::IProperties& properties = info;
    EXPECT_FALSE(properties.IsUserProvided());
}

TEST(InfoFlags, ModifiedTracksSetsSinceLastClear) {
    CDeviceInfo info;
    EXPECT_FALSE(info.IsModified());
    info.SetSerialNumber("0815-0000");
    EXPECT_TRUE(info.IsModified());
    info.ClearAccessFlags();
    EXPECT_FALSE(info.IsModified());
    gcstring value;
    info.GetPropertyValue(Kelvo::Key::SerialNumber, value);
    Kelvo::gcstring_vector names;
    info.GetPropertyNames(names);
    EXPECT_FALSE(info.IsModified()) << "reading is no modification";
    info.SetSerialNumber("0815-0000");
    EXPECT_TRUE(info.IsModified()) << "writing an equal value is still a set after the clear";
}

TEST(InfoFlags, EmptyNameIsRefusedAndNoModification) {
    CDeviceInfo info;
    EXPECT_FALSE(info.SetPropertyValue("", "x"));
    EXPECT_FALSE(info.IsModified());
    EXPECT_FALSE(info.GetPropertyAvailable(""));
}

TEST(InfoFlags, CopiesKeepFlagsAndStayIndependent) {
    CDeviceInfo original = EnumeratedRecord("0815-0001");
    CDeviceInfo copy(original);
    EXPECT_FALSE(copy.IsUserProvided());
    EXPECT_FALSE(copy.IsModified());

    copy.SetUserDefinedName("Left");
    EXPECT_TRUE(copy.IsModified());
    EXPECT_FALSE(original.IsModified());
    EXPECT_EQ(original.GetUserDefinedName(), "");

    CDeviceInfo assigned;
    EXPECT_TRUE(assigned.IsUserProvided());
    assigned = copy;
    EXPECT_FALSE(assigned.IsUserProvided());
    EXPECT_TRUE(assigned.IsModified());
    assigned.SetSerialNumber("changed");
    EXPECT_EQ(copy.GetSerialNumber(), "0815-0001");
}

TEST(InfoProperties, UnsetPropertyLeavesValueAlone) {
    CDeviceInfo info;
    gcstring value("kept");
    EXPECT_FALSE(info.GetPropertyValue(Kelvo::Key::SerialNumber, value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(info.IsSerialNumberAvailable());
    EXPECT_EQ(info.GetSerialNumber(), "");
    info.SetSerialNumber("");
    EXPECT_TRUE(info.IsSerialNumberAvailable()) << "an empty value is a set property";
}

TEST(InfoProperties, NamesAreListedInOrder) {
    CDeviceInfo info;
    info.SetSerialNumber("s");
    info.SetDeviceClass("c");
    info.SetPropertyValue("Custom", "v");
    Kelvo::gcstring_vector names{"before"};
    info.GetPropertyNames(names);
    EXPECT_EQ(names, (Kelvo::gcstring_vector{"before", "Custom", "DeviceClass", "SerialNumber"}));
}

TEST(InfoProperties, ExtensionSourcesAreNumberedProperties) {
    CDeviceInfo info;
    info.SetXMLSource("Device");
    info.SetXMLExtensionSource(1, "a.xml");
    info.SetXMLExtensionSource(12, "b.xml");
    gcstring value;
    ASSERT_TRUE(info.GetPropertyValue("XMLExtensionSource_1", value));
    EXPECT_EQ(value, "a.xml");
    ASSERT_TRUE(info.GetPropertyValue("XMLExtensionSource_12", value));
    EXPECT_EQ(value, "b.xml");
    EXPECT_EQ(info.GetXMLExtensionSource(2), "");
    EXPECT_EQ(info.GetXMLSource(), "Device");
}

// Every named accessor reads and writes the property under its documented name.
struct NamedCase {
    const char* key;
    void (CDeviceInfo::*set)(const gcstring&);
    gcstring (CDeviceInfo::*get)() const;
    bool (CDeviceInfo::*available)() const;
};

class NamedAccessor : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedAccessor, UsesItsPropertyName) {
    const NamedCase& c = GetParam();
    CDeviceInfo info;
    EXPECT_FALSE((info.*c.available)());
    (info.*c.set)("value of " + gcstring(c.key));
    EXPECT_TRUE((info.*c.available)());
    EXPECT_EQ((info.*c.get)(), "value of " + gcstring(c.key));
    gcstring raw;
    ASSERT_TRUE(info.GetPropertyValue(c.key, raw));
    EXPECT_EQ(raw, "value of " + gcstring(c.key));
    ASSERT_TRUE(info.SetPropertyValue(c.key, "raw"));
    EXPECT_EQ((info.*c.get)(), "raw");
}

#define NAMED(X) NamedCase{#X, &CDeviceInfo::Set##X, &CDeviceInfo::Get##X, &CDeviceInfo::Is##X##Available}
INSTANTIATE_TEST_SUITE_P(Info, NamedAccessor,
                         ::testing::Values(NAMED(DeviceClass), NAMED(FullName), NAMED(FriendlyName),
                                           NAMED(VendorName), NAMED(ModelName), NAMED(SerialNumber),
                                           NAMED(UserDefinedName), NAMED(DeviceFactory), NAMED(DeviceVersion),
                                           NAMED(XMLSource)),
                         [](const auto& info) { return std::string(info.param.key); });
#undef NAMED

TEST(InfoProperties, TlInfoAccessors) {
    Kelvo::CTlInfo info;
    info.SetDeviceClass("DravikVovEdo");
    info.SetVersion("5.1");
    info.SetTLType("Emu");
    info.SetFileName("tl.so");
    EXPECT_EQ(info.GetDeviceClass(), "DravikVovEdo");
    EXPECT_EQ(info.GetVersion(), "5.1");
    EXPECT_EQ(info.GetTLType(), "Emu");
    EXPECT_EQ(info.GetFileName(), "tl.so");
}

TEST(InfoProperties, EmulationRecordStartsWithItsDeviceClass) {
    Kelvo::CDravikVovEdoDeviceInfo info;
    EXPECT_EQ(info.GetDeviceClass(), "DravikVovEdo");
    EXPECT_FALSE(info.IsModified()) << "the class default is not a modification";
    EXPECT_TRUE(info.IsUserProvided());
    Kelvo::gcstring_vector names;
    info.GetPropertyNames(names);
    EXPECT_EQ(names.size(), 1u);

    const CDeviceInfo plain(info);
    EXPECT_EQ(plain.GetDeviceClass(), "DravikVovEdo");
}

// IsSubset: `record.IsSubset(filter)` is true when every property set on the filter is set on the
// record with an equal value. The table gives the filter's properties; the record is fixed.
struct SubsetCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> filter;
    bool recordContainsFilter;
    bool filterContainsRecord;
};

class Subset : public ::testing::TestWithParam<SubsetCase> {};

TEST_P(Subset, BothDirections) {
    const SubsetCase& c = GetParam();
    const CDeviceInfo record = EnumeratedRecord("0815-0002");
    CDeviceInfo filter;
    for (const auto& [key, value] : c.filter)
        filter.SetPropertyValue(key, value);
    EXPECT_EQ(record.IsSubset(filter), c.recordContainsFilter);
    EXPECT_EQ(filter.IsSubset(record), c.filterContainsRecord);
}

INSTANTIATE_TEST_SUITE_P(
    Info, Subset,
    ::testing::Values(
        SubsetCase{"EmptyFilter", {}, true, false},
        SubsetCase{"DeviceClassOnly", {{"DeviceClass", "DravikVovEdo"}}, true, false},
        SubsetCase{"ClassAndSerial", {{"DeviceClass", "DravikVovEdo"}, {"SerialNumber", "0815-0002"}}, true, false},
        SubsetCase{"OtherSerial", {{"SerialNumber", "0815-0003"}}, false, false},
        SubsetCase{"OtherDeviceClass", {{"DeviceClass", "Other"}}, false, false},
        SubsetCase{"ValueCaseDiffers", {{"VendorName", "dravik"}}, false, false},
        SubsetCase{"EmptyValueMatchesEmptyValue", {{"UserDefinedName", ""}}, true, false},
        SubsetCase{"PropertyTheRecordLacks", {{"DeviceVersion", ""}}, false, false},
        SubsetCase{"EveryProperty",
                   {{"DeviceClass", "DravikVovEdo"},
                    {"FullName", "Emulation (0815-0002)"},
                    {"VendorName", "Dravik"},
                    {"ModelName", "Emulation"},
                    {"UserDefinedName", ""},
                    {"SerialNumber", "0815-0002"}},
                   true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A property bag that is not one of the host's records.
class ForeignProperties : public Kelvo::IProperties {
public:
    void GetPropertyNames(Kelvo::gcstring_vector& names) const override { names.push_back("SerialNumber"); }
    bool GetPropertyAvailable(const gcstring& name) const override { return name == "SerialNumber"; }
    bool GetPropertyValue(const gcstring& name, gcstring& value) const override {
        if (name != "SerialNumber")
            return false;
        value = serial;
        return true;
    }
    bool SetPropertyValue(const gcstring&, const gcstring&) override { return false; }
    bool IsSubset(const IProperties&) const override { return false; }
    bool IsUserProvided() const override { return true; }

    gcstring serial;
};

TEST(Subset, ForeignFilterIsReadThroughItsSlots) {
    const CDeviceInfo record = EnumeratedRecord("0815-0002");
    ForeignProperties filter;
    filter.serial = "0815-0002";
    EXPECT_TRUE(record.IsSubset(filter));
    filter.serial = "0815-0009";
    EXPECT_FALSE(record.IsSubset(filter));
}

// operator<: device class first, then serial number, then full name.
struct OrderCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> a;
    std::vector<std::pair<const char*, const char*>> b;
    bool aBeforeB;
    bool bBeforeA;
};

class Order : public ::testing::TestWithParam<OrderCase> {};

CDeviceInfo Build(const std::vector<std::pair<const char*, const char*>>& properties) {
    CDeviceInfo info;
    for (const auto& [key, value] : properties)
        info.SetPropertyValue(key, value);
    return info;
}

TEST_P(Order, ComparesByClassSerialFullName) {
    const OrderCase& c = GetParam();
    const CDeviceInfo a = Build(c.a);
    const CDeviceInfo b = Build(c.b);
    EXPECT_EQ(a < b, c.aBeforeB);
    EXPECT_EQ(b < a, c.bBeforeA);
}

INSTANTIATE_TEST_SUITE_P(
    Info, Order,
    ::testing::Values(
        OrderCase{"SameRecord", {{"DeviceClass", "A"}, {"SerialNumber", "1"}}, {{"DeviceClass", "A"}, {"SerialNumber", "1"}},
                  false, false},
        OrderCase{"ClassDecidesBeforeSerial",
                  {{"DeviceClass", "A"}, {"SerialNumber", "9"}},
                  {{"DeviceClass", "B"}, {"SerialNumber", "1"}},
                  true, false},
        OrderCase{"SerialDecidesBeforeFullName",
                  {{"DeviceClass", "A"}, {"SerialNumber", "0815-0001"}, {"FullName", "Z"}},
                  {{"DeviceClass", "A"}, {"SerialNumber", "0815-0010"}, {"FullName", "A"}},
                  true, false},
        OrderCase{"FullNameLast",
                  {{"DeviceClass", "A"}, {"SerialNumber", "1"}, {"FullName", "B"}},
                  {{"DeviceClass", "A"}, {"SerialNumber", "1"}, {"FullName", "A"}},
                  false, true},
        OrderCase{"UnsetSortsAsEmpty", {{"SerialNumber", "1"}}, {{"DeviceClass", "A"}}, true, false},
        OrderCase{"OtherPropertiesBreakTies",
                  {{"SerialNumber", "1"}, {"UserDefinedName", "a"}},
                  {{"SerialNumber", "1"}, {"UserDefinedName", "b"}},
                  true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Order, FlagsDoNotAffectOrder) {
    CDeviceInfo a = EnumeratedRecord("0815-0001");
    CDeviceInfo b = a;
    b.SetSerialNumber("0815-0001"); // modified, same properties
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
}

} // namespace
