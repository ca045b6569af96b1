#include <kelvo/tlparams.h>

#include <cstring>

#include <genapi/destroy.h>
#include <genapi/nodemap.h>
#include <genapi/nodemapfactory.h>

namespace Kelvo {
namespace {

// The Boolean reads its state from an invisible integer, so the document needs no port.
constexpr const char kParamsDocument[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription
    ModelName="TransportLayerParams"
    VendorName="Kelvo"
    ToolTip="Parameters of a transport layer"
    StandardNameSpace="None"
    SchemaMajorVersion="1"
    SchemaMinorVersion="0"
    SchemaSubMinorVersion="0"
    MajorVersion="1"
    MinorVersion="0"
    SubMinorVersion="0"
    ProductGuid="6A3C9E1B-58D4-4F0E-9B7A-2C1D8E4F5A60"
    VersionGuid="0F8B2D47-93A1-4C6E-B5D2-7E9A1C3B4D58"
    xmlns="http://www.genicam.org/GenApi/Version_1_0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_0 http://www.genicam.org/GenApi/GenApiSchema_Version_1_0.xsd">

    <Category Name="Root">
        <ToolTip>Transport layer parameters</ToolTip>
        <pFeature>ChunkNodeMapSupportEnable</pFeature>
    </Category>

    <Boolean Name="ChunkNodeMapSupportEnable">
        <ToolTip>Devices created from now on build their chunk node map.</ToolTip>
        <pValue>ChunkNodeMapSupportEnableValue</pValue>
    </Boolean>

    <Integer Name="ChunkNodeMapSupportEnableValue">
        <Visibility>Invisible</Visibility>
        <Value>0</Value>
        <Min>0</Min>
        <Max>1</Max>
    </Integer>
</RegisterDescription>
)";

} // namespace

GenApi::INodeMap* CreateDefaultTransportLayerParamsNodeMap() {
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, kParamsDocument, std::strlen(kParamsDocument));
    return factory.CreateNodeMap("Device");
}

void DestroyNodeMap(GenApi::INodeMap* nodeMap) {
    if (auto* destroy = dynamic_cast<GenApi::IDestroy*>(nodeMap))
        destroy->Destroy();
}

} // namespace Kelvo
