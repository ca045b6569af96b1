// A small document for feature-persistence tests and the fuzzer.
#pragma once

// A small document whose features depend on each other: Offset is bound by SizeMax - Size, Value
// is locked while Lock is 1. The rest covers each kind of value a file holds, and the kinds it skips.
inline const char* const kDependentDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="PersistenceTest" VendorName="Test" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root">
    <pFeature>Offset</pFeature><pFeature>Size</pFeature><pFeature>SizeMax</pFeature>
    <pFeature>Value</pFeature><pFeature>Lock</pFeature><pFeature>Group</pFeature>
  </Category>
  <Category Name="Group">
    <pFeature>Mode</pFeature><pFeature>Ratio</pFeature><pFeature>Enabled</pFeature><pFeature>Label</pFeature>
    <pFeature>Go</pFeature><pFeature>Fixed</pFeature><pFeature>Volatile</pFeature><pFeature>Size</pFeature>
  </Category>
  <Integer Name="Offset"><Streamable>Yes</Streamable><Value>0</Value><Min>0</Min><pMax>OffsetMax</pMax></Integer>
  <IntSwissKnife Name="OffsetMax">
    <pVariable Name="M">SizeMax</pVariable><pVariable Name="S">Size</pVariable><Formula>M-S</Formula>
  </IntSwissKnife>
  <Integer Name="Size"><Streamable>Yes</Streamable><Value>100</Value><Min>1</Min><pMax>SizeMax</pMax></Integer>
  <Integer Name="SizeMax"><Streamable>Yes</Streamable><Value>100</Value><Min>1</Min><Max>1000</Max></Integer>
  <Integer Name="Value"><pIsLocked>Lock</pIsLocked><Streamable>Yes</Streamable><Value>0</Value></Integer>
  <Integer Name="Lock"><Streamable>Yes</Streamable><Value>1</Value><Min>0</Min><Max>1</Max></Integer>
  <Enumeration Name="Mode"><Streamable>Yes</Streamable>
    <EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry>
    <Value>0</Value>
  </Enumeration>
  <Float Name="Ratio"><Streamable>Yes</Streamable><Value>1.5</Value></Float>
  <Boolean Name="Enabled"><Streamable>Yes</Streamable><Value>0</Value></Boolean>
  <String Name="Label"><Streamable>Yes</Streamable><Value>x</Value></String>
  <Command Name="Go"><pValue>GoValue</pValue><CommandValue>1</CommandValue></Command>
  <Integer Name="GoValue"><Value>0</Value></Integer>
  <Integer Name="Fixed"><ImposedAccessMode>RO</ImposedAccessMode><Streamable>Yes</Streamable><Value>5</Value></Integer>
  <Integer Name="Volatile"><Value>9</Value></Integer>
  <Integer Name="Hidden"><Streamable>Yes</Streamable><Value>3</Value></Integer>
</RegisterDescription>
)";
