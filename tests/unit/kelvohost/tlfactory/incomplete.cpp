// A plug-in that lacks the Create and Destroy exports: the factory must skip it without asking it
// anything.

#include <kelvo/list.h>

extern "C" bool GetTLInfoList(Kelvo::TlInfoList& list, bool) {
    Kelvo::CTlInfo info;
    info.SetDeviceClass("TestIncomplete");
    list.push_back(info);
    return true;
}
