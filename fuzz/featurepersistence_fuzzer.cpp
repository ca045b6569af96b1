// Whatever a feature file holds, Load either restores or reports it: only GenICam exceptions leave
// it, and the features it touched keep values within their limits.
#include <kelvo/featurepersistence.h>

#include <genapi/genapi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Features of each kind a file holds, with a bound (Offset) and a lock (Value) that make Load retry.
const char* const kDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fuzz" VendorName="Test" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root">
    <pFeature>Offset</pFeature><pFeature>Size</pFeature><pFeature>Value</pFeature><pFeature>Lock</pFeature>
    <pFeature>Mode</pFeature><pFeature>Ratio</pFeature><pFeature>Enabled</pFeature><pFeature>Label</pFeature>
  </Category>
  <Integer Name="Offset"><Streamable>Yes</Streamable><Value>0</Value><Min>0</Min><pMax>OffsetMax</pMax></Integer>
  <IntSwissKnife Name="OffsetMax"><pVariable Name="S">Size</pVariable><Formula>100-S</Formula></IntSwissKnife>
  <Integer Name="Size"><Streamable>Yes</Streamable><Value>100</Value><Min>1</Min><Max>100</Max></Integer>
  <Integer Name="Value"><pIsLocked>Lock</pIsLocked><Streamable>Yes</Streamable><Value>0</Value></Integer>
  <Integer Name="Lock"><Streamable>Yes</Streamable><Value>1</Value><Min>0</Min><Max>1</Max></Integer>
  <Enumeration Name="Mode"><Streamable>Yes</Streamable>
    <EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry>
    <Value>0</Value>
  </Enumeration>
  <Float Name="Ratio"><Streamable>Yes</Streamable><Value>1.5</Value><Min>-10</Min><Max>10</Max></Float>
  <Boolean Name="Enabled"><Streamable>Yes</Streamable><Value>0</Value></Boolean>
  <String Name="Label"><Streamable>Yes</Streamable><Value>x</Value></String>
</RegisterDescription>
)";

GenApi::INodeMap* NodeMap() {
    static GenApi::INodeMap* map = [] {
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, kDocument, std::strlen(kDocument));
        return factory.CreateNodeMap("Device");
    }();
    return map;
}

int64_t IntegerValue(const char* name) {
    return dynamic_cast<GenApi::IInteger*>(NodeMap()->GetNode(name))->GetValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = "/tmp/featurepersistence-fuzz-" + std::to_string(::getpid()) + ".pfs";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    for (bool validate : {false, true}) {
        try {
            Kelvo::CFeaturePersistence::Load(file.c_str(), NodeMap(), validate);
        } catch (const GenICam::GenericException&) {
            if (!validate) std::abort();  // without validation only an unreadable file may throw
        }
    }
    const int64_t size_ = IntegerValue("Size");
    const int64_t offset = IntegerValue("Offset");
    if (size_ < 1 || size_ > 100 || offset < 0 || offset > 100 - size_) std::abort();
    return 0;
}
