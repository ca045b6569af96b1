#pragma once
// The viewer's HTTP side: the page and its assets, the JSON API, and one multipart stream per
// browser that carries the newest JPEG of every camera.
//
// API (every path below /api/ needs the token header; bodies are JSON):
//   GET  /api/cameras                      the cameras: index, serial, model, vendor, userName, canUnplug
//   GET  /api/cameras/N/state[?features=V] state, counts, frame rate; the feature rows when their
//                                          version is not V
//   GET  /api/cameras/N/features           the feature rows and their version
//   POST /api/cameras/N/features/NAME      {"value": ...}: writes (a command executes)
//   POST /api/cameras/N/acquisition        {"run": true|false}: starts or stops the acquisition
//   GET  /api/cameras/N/snapshot.png[?frame=ID]  the image ID (or the newest) as lossless PNG
//   GET  /api/stream                       multipart/x-mixed-replace: JPEG parts with an X-Frame
//                                          header (see SEncodedFrame::meta), and a JSON part each
//                                          second without frames

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewcamera.h"
#include "viewframes.h"

namespace httplib {
class Server;
}

namespace KelvoView {

class CViewServer {
public:
    // `names`: host names besides addresses and "localhost" that the Host header may give.
    CViewServer(std::vector<std::unique_ptr<CViewCamera>>& cameras, CFrameHub& hub, std::string token,
                std::vector<std::string> names);
    ~CViewServer();
    CViewServer(const CViewServer&) = delete;
    CViewServer& operator=(const CViewServer&) = delete;

    // Binds to `address`:`port` (0: any free port) and returns the port; throws std::runtime_error
    // saying why it cannot.
    int Bind(const std::string& address, int port);
    // Serves on a thread of its own until Stop.
    void Start();
    // Ends the streams, stops accepting and waits for the requests being served.
    void Stop();

private:
    void Route();
    std::string Snapshot(CViewCamera& camera, const SRawFrame& frame);

    std::vector<std::unique_ptr<CViewCamera>>& m_cameras;
    CFrameHub& m_hub;
    const std::string m_token;
    const std::vector<std::string> m_names;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;

    std::mutex m_snapshotMutex;
    std::string m_snapshotFolder;  // made at the first snapshot, removed with the server
    uint64_t m_snapshots = 0;
};

}  // namespace KelvoView
