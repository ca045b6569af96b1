// grab: the smallest complete grab an application does through the host API. Opens the first
// camera, grabs ten images with four buffers and prints what each one holds.
//
//   KELVO_VOVEDO=1 ./grab

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <genapi/exceptions.h>
#include <genapi/genapi.h>
#include <kelvo/device.h>
#include <kelvo/list.h>
#include <kelvo/streamgrabber.h>
#include <kelvo/tlfactory.h>

int main() {
    // The emulation offers as many cameras as KELVO_VOVEDO says; one when nothing is set.
    setenv("KELVO_VOVEDO", "1", 0);
    Kelvo::CTlFactory& factory = Kelvo::CTlFactory::GetInstance();
    Kelvo::IKelvoDevice* camera = nullptr;
    int exitCode = 0;
    try {
        Kelvo::DeviceInfoList devices;
        if (factory.EnumerateDevices(devices) == 0) {
            std::fprintf(stderr, "grab: no camera found\n");
            return 1;
        }
        camera = factory.CreateDevice(devices[0]);
        camera->Open(Kelvo::Control);
        GenApi::INodeMap& features = *camera->GetNodeMap();
        GenApi::CEnumerationPtr(features.GetNode("AcquisitionMode"))->FromString("Continuous");
        // PayloadSize follows Width, Height and PixelFormat: the buffers are sized from it.
        std::printf("%s, %s\n", camera->GetDeviceInfo().GetSerialNumber().c_str(),
                    GenApi::CEnumerationPtr(features.GetNode("PixelFormat"))->ToString().c_str());
        const auto payloadSize = static_cast<size_t>(GenApi::CIntegerPtr(features.GetNode("PayloadSize"))->GetValue());

        // The stream grabber delivers into buffers the application owns and registers.
        Kelvo::IStreamGrabber& grabber = *camera->GetStreamGrabber(0);
        grabber.Open();
        std::vector<std::vector<unsigned char>> memory(4, std::vector<unsigned char>(payloadSize));
        std::vector<Kelvo::StreamBufferHandle> handles;
        for (auto& buffer : memory)
            handles.push_back(grabber.RegisterBuffer(buffer.data(), buffer.size()));
        grabber.PrepareGrab(); // locks the image size for the acquisition
        for (Kelvo::StreamBufferHandle handle : handles)
            grabber.QueueBuffer(handle);

        GenApi::CCommandPtr(features.GetNode("AcquisitionStart"))->Execute();
        for (int grabbed = 0; grabbed < 10;) {
            // The wait object is signalled while results are waiting.
            if (!grabber.GetWaitObject().Wait(5000)) {
                std::fprintf(stderr, "grab: no image within 5 s\n");
                exitCode = 1;
                break;
            }
            Kelvo::GrabResult result;
            while (grabbed < 10 && grabber.RetrieveResult(result)) {
                ++grabbed;
                if (result.Status == Kelvo::Grabbed) {
                    const auto* pixels = static_cast<const unsigned char*>(result.Buffer);
                    std::printf("image %d: %ux%u, first pixel %u\n", grabbed, result.SizeX, result.SizeY, pixels[0]);
                } else {
                    std::printf("image %d failed: %s\n", grabbed, result.ErrorDescription.c_str());
                    exitCode = 1;
                }
                grabber.QueueBuffer(result.Handle); // give the buffer back for another image
            }
        }
        GenApi::CCommandPtr(features.GetNode("AcquisitionStop"))->Execute();

        // FinishGrab returns every queued buffer; retrieve them all before deregistering.
        grabber.FinishGrab();
        Kelvo::GrabResult left;
        while (grabber.RetrieveResult(left)) {
        }
        for (Kelvo::StreamBufferHandle handle : handles)
            grabber.DeregisterBuffer(handle);
        grabber.Close();
        camera->Close();
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "grab: %s\n", e.GetDescription());
        exitCode = 1;
    }
    if (camera)
        factory.DestroyDevice(camera);
    return exitCode;
}
