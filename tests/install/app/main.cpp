// Lists every device the host's transport-layer factory finds, one "<DeviceClass> <SerialNumber>"
// line each; fails when no emulated camera is among them.

#include <iostream>

#include <genapi/exceptions.h>
#include <kelvo/info.h>
#include <kelvo/list.h>
#include <kelvo/tlfactory.h>

int main() {
    try {
        Kelvo::DeviceInfoList devices;
        Kelvo::CTlFactory::GetInstance().EnumerateDevices(devices);
        int emulated = 0;
        for (const Kelvo::CDeviceInfo& device : devices) {
            std::cout << device.GetDeviceClass().c_str() << ' ' << device.GetSerialNumber().c_str() << '\n';
            if (device.GetDeviceClass() == "DravikVovEdo")
                ++emulated;
        }
        if (emulated == 0) {
            std::cerr << "no emulated camera found\n";
            return 1;
        }
        return 0;
    } catch (const GenICam::GenericException& e) {
        std::cerr << e.GetDescription() << '\n';
        return 1;
    }
}
