// Every queued buffer comes back exactly once, as grabbed, failed or canceled, while several
// grabbers have threads racing acquisition start and stop, software triggers, QueueBuffer,
// RetrieveResult, CancelGrab, FinishGrab, Close and the device's close. Meant for the thread and
// address sanitizers as much as for its own checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <genapi/exceptions.h>

#include "grabsession.h"
#include "vovedoregisters.h"

namespace {

namespace R = VovEdoRegisters;
using Kelvo::GrabResult;
using Clock = std::chrono::steady_clock;

constexpr size_t kBuffers = 4;
constexpr auto kRunTime = std::chrono::milliseconds(2500);

// One grabber and the application's bookkeeping of its buffers. Each QueueBuffer carries a fresh
// ticket as its context; a result hands the ticket back.
class CLane {
public:
    explicit CLane(unsigned seed) : m_seed(seed) {
        camera.Enumeration("AcquisitionMode").FromString("Continuous");
        memory.assign(kBuffers, std::vector<uint8_t>(static_cast<size_t>(camera.Integer("PayloadSize").GetValue())));
    }

    void Run(Clock::time_point deadline) {
        std::vector<std::thread> threads;
        threads.emplace_back([&] { Lifecycle(deadline); });
        threads.emplace_back([&] { Queuer(); });
        threads.emplace_back([&] { Retriever(); });
        threads.emplace_back([&] { Starter(); });
        threads.emplace_back([&] { Canceler(); });
        for (std::thread& t : threads)
            t.join();
    }

    VovEdoTest::CGrabSession camera;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<std::string> failures;
    int cleanSessions = 0;
    int abruptSessions = 0;
    uint64_t results = 0;

private:
    enum class ESlot { Free, Queuing, Queued };
    struct STicket {
        size_t Slot;
        uint64_t Generation;
    };

    Kelvo::IStreamGrabber& Stream() { return camera.Stream(); }

    void Fail(const std::string& what) {
        std::lock_guard<std::mutex> guard(m_mutex);
        failures.push_back(what);
    }

    // Opens a session: registers the buffers and prepares the grab.
    void OpenSession() {
        std::lock_guard<std::mutex> guard(m_mutex);
        Stream().Open();
        m_handles.clear();
        for (auto& buffer : memory)
            m_handles.push_back(Stream().RegisterBuffer(buffer.data(), buffer.size()));
        m_slots.assign(kBuffers, ESlot::Free);
        ++m_generation;
        Stream().PrepareGrab();
        m_open = true;
        m_queueing = true;
    }

    // Ends a session the way an application does, then checks that every buffer came back.
    void EndCleanly() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queueing = false; // the queuer holds no slot between its calls from here on
        }
        WaitUntil([&] {
            std::lock_guard<std::mutex> guard(m_mutex);
            return m_inFlightQueues == 0;
        });
        const uint32_t stop = 0;
        camera.Grabber->Write(&stop, R::AcquisitionStartStop, 4);
        Stream().FinishGrab(); // cancels what is still queued
        if (!WaitUntil([&] { return Outstanding() == 0; }))
            Fail("a queued buffer did not come back after FinishGrab");
        std::lock_guard<std::mutex> guard(m_mutex);
        for (Kelvo::StreamBufferHandle handle : m_handles) {
            try {
                Stream().DeregisterBuffer(handle);
            } catch (const GenICam::GenericException& e) {
                failures.push_back(std::string("deregistering after the grab: ") + e.GetDescription());
            }
        }
        m_open = false;
        Stream().Close();
        ++cleanSessions;
    }

    // Closes in the middle of the grab: what is queued then gets no result.
    void EndAbruptly(bool throughTheDevice) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = false;
        m_queueing = false;
        if (throughTheDevice) {
            camera.Grabber->SetDeviceOpen(false);
            camera.Grabber->SetDeviceOpen(true);
        } else {
            Stream().Close();
        }
        ++m_generation; // results of the old session can no longer arrive
        ++abruptSessions;
    }

    void Lifecycle(Clock::time_point deadline) {
        std::minstd_rand random(m_seed);
        while (Clock::now() < deadline) {
            try {
                OpenSession();
            } catch (const GenICam::GenericException& e) {
                Fail(std::string("opening a session: ") + e.GetDescription());
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            switch (random() % 4) {
                case 0:
                    EndAbruptly(random() % 2 == 0);
                    break;
                default:
                    EndCleanly();
                    break;
            }
        }
        m_done = true;
    }

    // Queues free buffers of the current session, each with a new ticket.
    void Queuer() {
        std::minstd_rand random(m_seed + 1);
        while (!m_done) {
            size_t slot = kBuffers;
            Kelvo::StreamBufferHandle handle = 0;
            uint64_t ticket = 0;
            uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_queueing) {
                    for (size_t i = 0; i < kBuffers; ++i) {
                        if (m_slots[i] == ESlot::Free) {
                            slot = i;
                            break;
                        }
                    }
                }
                if (slot != kBuffers) {
                    m_slots[slot] = ESlot::Queuing;
                    handle = m_handles[slot];
                    ticket = ++m_lastTicket;
                    generation = m_generation;
                    m_tickets[ticket] = STicket{slot, generation};
                    ++m_inFlightQueues;
                }
            }
            if (slot == kBuffers) {
                std::this_thread::yield();
                continue;
            }
            bool queued = true;
            try {
                Stream().QueueBuffer(handle, reinterpret_cast<const void*>(ticket));
            } catch (const GenICam::GenericException&) {
                queued = false; // not prepared at the moment (FinishGrab or Close ran)
            }
            std::lock_guard<std::mutex> guard(m_mutex);
            --m_inFlightQueues;
            if (generation != m_generation)
                continue;
            if (queued) {
                if (m_slots[slot] == ESlot::Queuing) // the result may already be back
                    m_slots[slot] = ESlot::Queued;
                m_issued.insert(ticket);
            } else {
                m_slots[slot] = ESlot::Free;
                m_tickets.erase(ticket);
            }
            if (random() % 8 == 0)
                std::this_thread::yield();
        }
    }

    void Retriever() {
        while (!m_done) {
            GrabResult result;
            bool got = false;
            try {
                got = Stream().RetrieveResult(result);
            } catch (const GenICam::GenericException&) {
                // Closed at the moment.
            }
            if (!got) {
                Stream().GetWaitObject().Wait(1);
                continue;
            }
            if (result.Status != Kelvo::Grabbed && result.Status != Kelvo::Failed && result.Status != Kelvo::Canceled)
                Fail("a result with status " + std::to_string(result.Status));
            const auto ticket = reinterpret_cast<uint64_t>(result.Context);
            std::lock_guard<std::mutex> guard(m_mutex);
            ++results;
            if (!m_returned.insert(ticket).second) {
                failures.push_back("ticket " + std::to_string(ticket) + " came back twice");
                continue;
            }
            const auto it = m_tickets.find(ticket);
            if (it == m_tickets.end()) {
                failures.push_back("a result for ticket " + std::to_string(ticket) + " that was never queued");
                continue;
            }
            if (it->second.Generation == m_generation && m_slots[it->second.Slot] != ESlot::Free)
                m_slots[it->second.Slot] = ESlot::Free;
            else if (it->second.Generation == m_generation)
                failures.push_back("a result for a buffer the application holds");
        }
    }

    // Starts and stops the acquisition and plays with the trigger, through the port as the
    // commands do.
    void Starter() {
        std::minstd_rand random(m_seed + 2);
        while (!m_done) {
            const uint32_t value = random() % 3 != 0 ? 1 : 0;
            const uint32_t one = 1;
            const uint32_t mode = random() % 5 == 0 ? 1 : 0;
            switch (random() % 3) {
                case 0:
                    camera.Grabber->Write(&value, R::AcquisitionStartStop, 4);
                    break;
                case 1:
                    camera.Grabber->Write(&mode, R::TriggerMode, 4);
                    break;
                default:
                    camera.Grabber->Write(&one, R::TriggerSoftware, 4);
                    break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        }
    }

    void Canceler() {
        std::minstd_rand random(m_seed + 3);
        while (!m_done) {
            try {
                Stream().CancelGrab();
            } catch (const GenICam::GenericException&) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        }
    }

    // Tickets of the current session that were queued and are not back yet.
    size_t Outstanding() {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t count = 0;
        for (uint64_t ticket : m_issued) {
            const auto it = m_tickets.find(ticket);
            if (it != m_tickets.end() && it->second.Generation == m_generation && !m_returned.count(ticket))
                ++count;
        }
        return count;
    }

    template <class Condition>
    bool WaitUntil(Condition done) {
        const auto bound = Clock::now() + std::chrono::milliseconds(VovEdoTest::kResultBoundMs);
        while (Clock::now() < bound) {
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    const unsigned m_seed;
    std::mutex m_mutex;
    std::vector<Kelvo::StreamBufferHandle> m_handles;
    std::vector<ESlot> m_slots;
    uint64_t m_generation = 0;
    uint64_t m_lastTicket = 0;
    std::map<uint64_t, STicket> m_tickets;
    std::set<uint64_t> m_issued;
    std::set<uint64_t> m_returned;
    int m_inFlightQueues = 0;
    bool m_open = false;
    bool m_queueing = false;
    std::atomic<bool> m_done{false};
};

TEST(StreamGrabberStress, EveryQueuedBufferComesBackExactlyOnce) {
    constexpr unsigned kGrabbers = 3;
    std::vector<std::unique_ptr<CLane>> lanes;
    for (unsigned i = 0; i < kGrabbers; ++i)
        lanes.push_back(std::make_unique<CLane>(1000 + 17 * i));
    const Clock::time_point deadline = Clock::now() + kRunTime;
    std::vector<std::thread> runners;
    for (auto& lane : lanes)
        runners.emplace_back([&lane, deadline] { lane->Run(deadline); });
    for (std::thread& t : runners)
        t.join();
    for (size_t i = 0; i < lanes.size(); ++i) {
        const CLane& lane = *lanes[i];
        EXPECT_TRUE(lane.failures.empty()) << "grabber " << i << ": " << lane.failures.front();
        EXPECT_GT(lane.cleanSessions, 0) << "grabber " << i;
        EXPECT_GT(lane.results, 0u) << "grabber " << i;
    }
}

} // namespace
