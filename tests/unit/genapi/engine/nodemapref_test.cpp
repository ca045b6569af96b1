// CNodeMapRef and CPointer: the host contract's error texts and ownership.

#include <gtest/gtest.h>

#include <genapitest/inlinenodemap.h>

using namespace GenApi;
using namespace GenICam;

namespace {

const std::string kXml = GenApiTest::Document("<Integer Name=\"A\"><Value>4</Value></Integer>");

TEST(NodeMapRef, EmptyReferenceThrowsFeatureNotPresent) {
    CNodeMapRef ref;
    try {
        ref._GetNode("A");
        FAIL();
    } catch (const AccessException& e) {
        EXPECT_STREQ(e.GetDescription(), "Feature not present (reference not valid)");
    }
    EXPECT_THROW(ref._Connect(nullptr), AccessException);
}

TEST(NodeMapRef, LoadsOnceAndKeepsItsDeviceName) {
    CNodeMapRef ref("Cam");
    ref._LoadXMLFromString(kXml);
    EXPECT_EQ(ref._GetDeviceName(), "Cam");
    EXPECT_EQ(CIntegerPtr(ref._GetNode("A"))->GetValue(), 4);
    try {
        ref._LoadXMLFromString(kXml);
        FAIL();
    } catch (const GenICam::GenericException& e) {
        EXPECT_STREQ(e.GetDescription(), "Node map already created");
    }
    CNodeMapRef copy = ref;
    ref._Destroy();
    EXPECT_THROW(ref._GetNode("A"), AccessException);
    EXPECT_EQ(CIntegerPtr(copy._GetNode("A"))->GetValue(), 4); // the copy keeps the map alive
}

TEST(NodeMapRef, AttachBorrowsAMap) {
    CNodeMapFactory factory(ContentType_Xml, kXml.data(), kXml.size());
    INodeMap* map = factory.CreateNodeMap();
    {
        CNodeMapRef ref;
        ref._Attach(map);
        EXPECT_EQ(ref._GetNumNodes(), 2u);
    }
    EXPECT_NE(map->GetNode("A"), nullptr); // still alive
    dynamic_cast<IDestroy*>(map)->Destroy();
}

TEST(Pointer, CastsAndRefusesToDereferenceNull) {
    CNodeMapRef ref;
    ref._LoadXMLFromString(kXml);
    CIntegerPtr integer = ref._GetNode("A");
    CFloatPtr notFloat = ref._GetNode("A");
    CNodePtr node = ref._GetNode("A");
    EXPECT_TRUE(integer.IsValid());
    EXPECT_FALSE(notFloat.IsValid());
    EXPECT_TRUE(integer == node);
    try {
        notFloat->GetValue();
        FAIL();
    } catch (const LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    CIntegerPtr fromNull = static_cast<INode*>(nullptr);
    EXPECT_FALSE(fromNull);
    EXPECT_THROW(*fromNull, LogicalErrorException);
}

} // namespace
