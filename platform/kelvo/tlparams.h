#pragma once
// The transport layer's parameter node map: a small document of its own, independent of any
// device. It holds the Boolean "ChunkNodeMapSupportEnable" (false by default), which decides
// whether devices build their chunk node map.

namespace GenApi {
class INodeMap;
}

namespace Kelvo {

// A new parameter node map; give it back with DestroyNodeMap. Throws GenICam exceptions when the
// node map cannot be built.
GenApi::INodeMap* CreateDefaultTransportLayerParamsNodeMap();

// Releases a node map built by the host or by GenApi; null does nothing. Never throws.
void DestroyNodeMap(GenApi::INodeMap* nodeMap);

} // namespace Kelvo
