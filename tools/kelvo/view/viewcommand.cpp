// kelvo view: shows cameras live in a web browser and edits their features. An HTTP server on
// loopback (unless --address says otherwise) serves the page; the URL it prints carries the token
// that every request changing a camera needs.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "deviceselection.h"
#include "featureaccess.h"
#include "viewcamera.h"
#include "viewframes.h"
#include "viewsecurity.h"
#include "viewserver.h"

namespace KelvoCli {

namespace {

bool IsLoopback(const std::string& address) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, address.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, address.c_str(), v6) == 1) {
        static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(v6, v6 + 16, kLoopback);
    }
    return address == "localhost";
}

// The address as a URL's host: an IPv6 address in brackets; any address for all of them as loopback.
std::string UrlHost(const std::string& address) {
    if (address == "0.0.0.0") return "127.0.0.1";
    if (address == "::") return "[::1]";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

class CViewCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* view =
            app.add_subcommand("view", "Show cameras live in a web browser and edit their features");
        view->add_option(
            "devices", m_selectors,
            "Serial numbers, user-defined names or indexes of 'kelvo list' (none: the first device)");
        view->add_option("--port", m_port, "TCP port of the page (0: any free port)")
            ->check(CLI::Range(0, 65535));
        view->add_option("--address", m_address,
                         "Address to listen on; anything but loopback lets other machines reach the viewer")
            ->type_name("A");
        return view;
    }

    int Run(std::ostream& out) override {
        if (m_selectors.empty()) m_selectors.push_back("");
        // Signals wait for sigwait below; the threads started from here on inherit the mask. A
        // browser that goes away must not end the viewer.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::signal(SIGPIPE, SIG_IGN);

        KelvoView::CFrameHub hub(m_selectors.size());
        std::vector<std::unique_ptr<KelvoView::CViewCamera>> cameras;
        for (const std::string& selector : m_selectors) {
            auto device = std::make_unique<CSelectedDevice>(selector);
            const std::string serial = (*device)->GetDeviceInfo().GetSerialNumber().str();
            for (const auto& other : cameras) {
                if (other->Serial() == serial)
                    throw CFeatureError("device " + serial + " is given more than once");
            }
            cameras.push_back(
                std::make_unique<KelvoView::CViewCamera>(cameras.size(), std::move(device), hub));
        }
        hub.SetStreamsChanged([&cameras] {
            for (const auto& camera : cameras) camera->WakeEncoder();
        });

        const std::string token = KelvoView::NewToken();
        std::vector<std::string> names;
        const bool loopback = IsLoopback(m_address);
        if (!loopback) {
            names.push_back(m_address);
            char host[256] = {};
            if (gethostname(host, sizeof host - 1) == 0) names.push_back(host);
        }
        {
            KelvoView::CViewServer server(cameras, hub, token, names);
            const int port = server.Bind(m_address, m_port);
            server.Start();
            for (const auto& camera : cameras) {
                const std::string error = camera->Run();
                if (!error.empty()) std::cerr << "kelvo view: " << camera->Serial() << ": " << error << '\n';
            }
            out << "kelvo view: open http://" << UrlHost(m_address) << ":" << port << "/?token=" << token
                << std::endl;
            if (!loopback)
                std::cerr << "kelvo view: listening on " << m_address
                          << ", reachable from other machines: whoever has the URL can drive the cameras\n";
            int received = 0;
            sigwait(&signals, &received);
            // The streams and the server first, so that no request waits on a camera that is going.
            server.Stop();
            for (const auto& camera : cameras) camera->Shutdown();
        }
        cameras.clear();
        return kExitOk;
    }

private:
    std::vector<std::string> m_selectors;
    int m_port = 8080;
    std::string m_address = "127.0.0.1";
};

}  // namespace

std::unique_ptr<Command> MakeViewCommand() {
    return std::make_unique<CViewCommand>();
}

}  // namespace KelvoCli
