#include "viewserver.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include <kelvo/image.h>
#include <nlohmann/json.hpp>

#include "viewsecurity.h"

extern const char kViewIndexHtml[];
extern const std::size_t kViewIndexHtml_size;
extern const char kViewScript[];
extern const std::size_t kViewScript_size;
extern const char kViewStyle[];
extern const std::size_t kViewStyle_size;

namespace KelvoView {

namespace {

using nlohmann::json;

constexpr const char* kBoundary = "kelvoframe";
// Bodies are a feature value or a start/stop; 16 KiB holds the longest string a camera takes.
constexpr size_t kMostBodyBytes = 16 * 1024;
// One stream per page holds one thread; the rest serve the page's requests.
constexpr size_t kMostStreams = 8;
constexpr size_t kThreads = 24;
// Without frames a stream sends a small part this often, so that a closed page is noticed.
constexpr unsigned kHeartbeatMs = 1000;
// Bytes the kernel may hold for one browser: about two frames. A slow browser then holds up its
// own stream only, and gets the newest frame when it catches up instead of a backlog.
constexpr int kSendBufferBytes = 256 * 1024;

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void Fail(httplib::Response& res, int status, const std::string& error) {
    Reply(res, status, json{{"error", error}});
}

// The texts of the statuses the library answers on its own (a body too large, a bad request line).
const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 403:
            return "forbidden";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "request body too large";
        case 414:
            return "request URI too long";
        case 431:
            return "request header fields too large";
        default:
            return status < 500 ? "request refused" : "server error";
    }
}

void Asset(httplib::Server& server, const char* path, const char* content, std::size_t size,
           const char* type) {
    // The embedded size counts the terminating zero byte.
    const std::string body(content, size - 1);
    server.Get(
        path, [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
}

// A camera index from the path; null (with a 404 set) when there is no such camera.
CViewCamera* CameraOf(std::vector<std::unique_ptr<CViewCamera>>& cameras, const httplib::Request& req,
                      httplib::Response& res) {
    const std::string text = req.matches[1];
    const unsigned long index = text.size() <= 4 ? std::strtoul(text.c_str(), nullptr, 10) : cameras.size();
    if (index >= cameras.size()) {
        Fail(res, 404, "no camera " + text);
        return nullptr;
    }
    return cameras[index].get();
}

// The JSON object of a request body; null (with a 400 set) for anything else.
std::optional<json> BodyOf(const httplib::Request& req, httplib::Response& res) {
    json body;
    try {
        body = json::parse(req.body);
    } catch (const json::exception& e) {
        Fail(res, 400, std::string("malformed JSON: ") + e.what());
        return std::nullopt;
    }
    if (!body.is_object()) {
        Fail(res, 400, "the body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

std::string Version(const json& rows) {
    std::ostringstream text;
    text << std::hex << std::hash<std::string>{}(rows.dump());
    return text.str();
}

json StatusJson(const SCameraStatus& status) {
    return {{"state", StateName(status.state)},  {"error", status.error},
            {"delivered", status.delivered},     {"failed", status.failed},
            {"lastFailure", status.lastFailure}, {"fps", status.fps}};
}

}  // namespace

CViewServer::CViewServer(std::vector<std::unique_ptr<CViewCamera>>& cameras, CFrameHub& hub,
                         std::string token, std::vector<std::string> names)
    : m_cameras(cameras),
      m_hub(hub),
      m_token(std::move(token)),
      m_names(std::move(names)),
      m_server(std::make_unique<httplib::Server>()) {
    Route();
}

CViewServer::~CViewServer() {
    Stop();
    if (!m_snapshotFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_snapshotFolder, ignored);
    }
}

int CViewServer::Bind(const std::string& address, int port) {
    errno = 0;
    const int bound =
        port == 0 ? m_server->bind_to_any_port(address) : (m_server->bind_to_port(address, port) ? port : -1);
    if (bound < 0) {
        const int error = errno;
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) +
                                 (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    return bound;
}

void CViewServer::Start() {
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

void CViewServer::Stop() {
    m_hub.Stop();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

void CViewServer::Route() {
    httplib::Server& server = *m_server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server.set_payload_max_length(kMostBodyBytes);
    server.set_socket_options([](socket_t sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    });
    // The page loads nothing from elsewhere, is never framed, and sends no referrer (its URL holds
    // the token).
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src "
         "'self'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) Fail(res, res.status, StatusText(res.status));
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string text = "internal error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text = ErrorText(e);
            } catch (...) {
            }
            Fail(res, 500, text);
        });

    // Before any route and before a body is read.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value_count("Host") != 1) {
            Fail(res, 400, "a request needs exactly one Host header");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!IsAllowedHost(req.get_header_value("Host"), m_names)) {
            Fail(res, 403,
                 "the Host header names another site; open the viewer by its address or as localhost");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.rfind("/api/", 0) == 0 && !TokenMatches(req.get_header_value(kTokenHeader), m_token)) {
            Fail(res, 403,
                 std::string("missing or wrong ") + kTokenHeader + ": open the URL that kelvo view printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    Asset(server, "/", kViewIndexHtml, kViewIndexHtml_size, "text/html; charset=utf-8");
    Asset(server, "/viewer.js", kViewScript, kViewScript_size, "text/javascript; charset=utf-8");
    Asset(server, "/viewer.css", kViewStyle, kViewStyle_size, "text/css; charset=utf-8");

    server.Get("/api/cameras", [this](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const auto& camera : m_cameras) list.push_back(camera->Description());
        Reply(res, 200, list);
    });

    server.Get(R"(/api/cameras/(\d+)/state)", [this](const httplib::Request& req, httplib::Response& res) {
        CViewCamera* camera = CameraOf(m_cameras, req, res);
        if (!camera) return;
        json body = StatusJson(camera->Status());
        const json rows = camera->Features();
        body["featuresVersion"] = Version(rows);
        if (req.get_param_value("features") != body["featuresVersion"].get<std::string>())
            body["features"] = rows;
        Reply(res, 200, body);
    });

    server.Get(R"(/api/cameras/(\d+)/features)", [this](const httplib::Request& req, httplib::Response& res) {
        CViewCamera* camera = CameraOf(m_cameras, req, res);
        if (!camera) return;
        const json rows = camera->Features();
        Reply(res, 200, json{{"featuresVersion", Version(rows)}, {"features", rows}});
    });

    server.Post(R"(/api/cameras/(\d+)/features/([A-Za-z_][A-Za-z0-9_]{0,127}))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    CViewCamera* camera = CameraOf(m_cameras, req, res);
                    if (!camera) return;
                    const std::optional<json> body = BodyOf(req, res);
                    if (!body) return;
                    const auto value = body->find("value");
                    const SWriteOutcome outcome =
                        camera->WriteFeature(req.matches[2], value == body->end() ? json() : *value);
                    if (outcome.status != 200)
                        Fail(res, outcome.status, outcome.error);
                    else
                        Reply(res, 200, json{{"ok", true}});
                });

    server.Post(R"(/api/cameras/(\d+)/acquisition)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    CViewCamera* camera = CameraOf(m_cameras, req, res);
                    if (!camera) return;
                    const std::optional<json> body = BodyOf(req, res);
                    if (!body) return;
                    const auto run = body->find("run");
                    if (run == body->end() || !run->is_boolean()) {
                        Fail(res, 400, "the body must say {\"run\": true} or {\"run\": false}");
                        return;
                    }
                    const std::string error = camera->SetRunning(run->get<bool>());
                    if (!error.empty())
                        Fail(res, 409, error);
                    else
                        Reply(res, 200, StatusJson(camera->Status()));
                });

    server.Get(R"(/api/cameras/(\d+)/snapshot\.png)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   CViewCamera* camera = CameraOf(m_cameras, req, res);
                   if (!camera) return;
                   const std::string wanted = req.get_param_value("frame");
                   const uint64_t id = wanted.size() <= 19 ? std::strtoull(wanted.c_str(), nullptr, 10) : 0;
                   const std::shared_ptr<const SRawFrame> frame = camera->Frame(id);
                   if (!frame) {
                       Fail(res, 404, camera->Serial() + " has delivered no image yet");
                       return;
                   }
                   res.set_content(Snapshot(*camera, *frame), "image/png");
                   res.set_header("Content-Disposition", "attachment; filename=\"" + camera->Serial() + "_" +
                                                             std::to_string(frame->id) + ".png\"");
                   res.set_header("X-Frame-Id", std::to_string(frame->id));
               });

    server.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) {
        if (!m_hub.AddStream(kMostStreams)) {
            Fail(res, 503, "too many streams; close a page of the viewer");
            return;
        }
        auto sent = std::make_shared<std::vector<uint64_t>>();
        res.set_chunked_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, sent](size_t, httplib::DataSink& sink) {
                const auto frames = m_hub.WaitForNewer(*sent, kHeartbeatMs);
                if (m_hub.Stopped()) return false;
                if (frames.empty()) {
                    const std::string part =
                        std::string("--") + kBoundary +
                        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}\r\n";
                    return sink.write(part.data(), part.size());
                }
                for (const auto& frame : frames) {
                    std::string part = PartHeader(*frame, kBoundary);
                    part.reserve(part.size() + frame->jpeg.size() + 2);
                    part += frame->jpeg;
                    part += "\r\n";
                    if (!sink.write(part.data(), part.size())) return false;
                }
                return true;
            },
            [this](bool) { m_hub.RemoveStream(); });
    });
}

// The library writes PNG files only, so the image goes through a file in a private folder.
std::string CViewServer::Snapshot(CViewCamera& camera, const SRawFrame& frame) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_snapshotMutex);
        if (m_snapshotFolder.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-view-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error(std::string("no folder for snapshots: ") + std::strerror(errno));
            m_snapshotFolder = pattern;
        }
        path = m_snapshotFolder + "/" + std::to_string(++m_snapshots) + ".png";
    }
    Kelvo::CKelvoImage image(frame.pixelType, frame.width, frame.height);
    std::memcpy(image.GetBuffer(), frame.pixels.data(), image.GetImageSize());
    image.Save(Kelvo::ImageFileFormat_Png, path.c_str());
    std::ifstream file(path, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (png.empty())
        throw std::runtime_error("the snapshot of " + camera.Serial() + " could not be read back");
    return png;
}

}  // namespace KelvoView
