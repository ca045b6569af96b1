// kelvo serve: serves cameras as GigE Vision devices, one IPv4 address each (127.0.1.1,
// 127.0.1.2, ... by default), until SIGINT or SIGTERM.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <gige/discovery.h>
#include <gige/servedcamera.h>
#include <kelvo/tlfactory.h>

#include "command.h"
#include "deviceselection.h"

namespace KelvoCli {

namespace {

// A served camera holds about ten descriptors (sockets, events, timers), a few more while it
// streams: 256 cameras need more than the 1024 a session often allows unless asked. Nothing here
// waits with select(), so the soft limit may rise as far as the hard one lets it.
void AllowOpenFiles(size_t cameras) {
    const rlim_t wanted = 64 + 16 * static_cast<rlim_t>(cameras);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

class CServeCommand : public Command {
public:
    CLI::App* Add(CLI::App& app) override {
        CLI::App* serve = app.add_subcommand(
            "serve", "Serve cameras as GigE Vision devices until interrupted (default: every camera)");
        serve->add_option("devices", m_selectors,
                          "Serial numbers, user-defined names or indexes of 'kelvo list'");
        serve->add_option("--address", m_address,
                          "Address of the first camera; the next ones follow it. Outside 127/8 it answers "
                          "any sender and streams to any unicast address")
            ->type_name("A.B.C.D")
            ->default_str("127.0.1.1");
        serve
            ->add_option("--image-root", m_imageRoot,
                         "Folder whose image files clients may choose in ImageFilename (links resolved); "
                         "without it, ImageFilename is read-only over the network")
            ->type_name("DIR");
        return serve;
    }

    int Run(std::ostream& out) override {
        uint32_t first = 0;
        if (!KelvoGige::ParseAddress(m_address, first))
            throw std::runtime_error("'" + m_address + "' is not an IPv4 address");
        if (m_selectors.empty()) {
            Kelvo::DeviceInfoList devices;
            Kelvo::CTlFactory::GetInstance().EnumerateDevices(devices);
            for (const Kelvo::CDeviceInfo& info : devices)
                m_selectors.push_back(info.GetSerialNumber().str());
            if (m_selectors.empty())
                throw std::runtime_error("no camera to serve");
        }
        if (uint64_t{first} + m_selectors.size() - 1 > 0xFFFFFFFEull)
            throw std::runtime_error("not enough addresses after " + m_address);
        std::filesystem::path imageRoot;
        if (!m_imageRoot.empty()) {
            std::error_code error;
            if (!std::filesystem::is_directory(m_imageRoot, error))
                throw std::runtime_error("--image-root '" + m_imageRoot + "' is not a folder");
            imageRoot = std::filesystem::canonical(m_imageRoot, error);
            if (error) throw std::runtime_error("--image-root '" + m_imageRoot + "': " + error.message());
        }

        AllowOpenFiles(m_selectors.size());

        // Signals wait for sigwait below; threads started from here on inherit the mask.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        std::vector<std::unique_ptr<CSelectedDevice>> devices;
        std::vector<std::unique_ptr<KelvoGige::CServedCamera>> cameras;
        for (size_t i = 0; i < m_selectors.size(); ++i) {
            devices.push_back(std::make_unique<CSelectedDevice>(m_selectors[i]));
            (*devices.back())->Open(Kelvo::Control);
            KelvoGige::SServeAddress where;
            where.address = first + static_cast<uint32_t>(i);
            where.anyPeer = !KelvoGige::IsLoopback(where.address);
            where.imageRoot = imageRoot;
            cameras.push_back(std::make_unique<KelvoGige::CServedCamera>(**devices.back(), where));
        }
        std::vector<KelvoGige::CServedCamera*> served;
        bool anyPeer = false;
        for (auto& camera : cameras) {
            served.push_back(camera.get());
            anyPeer = anyPeer || !KelvoGige::IsLoopback(camera->Address());
        }
        // Discovery by broadcast, for clients that enumerate; the cameras are served without it.
        KelvoGige::CDiscoveryListener discovery(served, anyPeer);
        for (const std::string& problem : discovery.Problems())
            std::cerr << "kelvo serve: no broadcast discovery there: " << problem << '\n';
        for (auto& camera : cameras) {
            camera->Start();
            out << "serving " << camera->Serial() << " at " << KelvoGige::AddressText(camera->Address()) << ":"
                << camera->ControlPort();
            if (!KelvoGige::IsLoopback(camera->Address()))
                out << " (reachable from the network)";
            out << std::endl;
        }
        discovery.Start();
        int received = 0;
        sigwait(&signals, &received);
        // Stop serving before the devices close: discovery, acquisitions, then the cameras.
        discovery.Stop();
        for (auto& camera : cameras)
            camera->Stop();
        cameras.clear();
        for (auto& device : devices)
            (*device)->Close();
        return kExitOk;
    }

private:
    std::vector<std::string> m_selectors;
    std::string m_address = "127.0.1.1";
    std::string m_imageRoot;
};

} // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<CServeCommand>(); }

} // namespace KelvoCli
