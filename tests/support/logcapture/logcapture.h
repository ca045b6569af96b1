#pragma once
// LogCapture: records every host log line (category, level, text) while it is alive, in place of
// the log sink, and removes itself when it goes out of scope. Lines may arrive from any thread; a
// line still in flight when the capture goes lands in storage that outlives the fixture.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kelvo/log.h>

namespace VovEdoTest {

class LogCapture {
public:
    LogCapture() : m_store(std::make_shared<Store>()) {
        Kelvo::SetLogCapture([store = m_store](const Kelvo::LogRecord& record) {
            std::lock_guard<std::mutex> guard(store->mutex);
            store->records.push_back(record);
        });
    }
    ~LogCapture() { Kelvo::SetLogCapture(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A snapshot of the lines so far, oldest first.
    std::vector<Kelvo::LogRecord> Records() const {
        std::lock_guard<std::mutex> guard(m_store->mutex);
        return m_store->records;
    }
    // The texts alone, oldest first.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& record : Records())
            texts.push_back(record.text);
        return texts;
    }
    // Number of lines whose text equals `text` (and, when level is not 0, whose level equals it).
    size_t Count(const std::string& text, uint32_t level = 0) const {
        size_t count = 0;
        for (const auto& record : Records()) {
            if (record.text == text && (level == 0 || record.level == level))
                ++count;
        }
        return count;
    }
    bool Contains(const std::string& text, uint32_t level = 0) const { return Count(text, level) > 0; }
    // True when some line's text contains `part`.
    bool ContainsPart(const std::string& part) const {
        for (const auto& record : Records()) {
            if (record.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_store->mutex);
        m_store->records.clear();
    }

private:
    struct Store {
        std::mutex mutex;
        std::vector<Kelvo::LogRecord> records;
    };
    std::shared_ptr<Store> m_store;
};

} // namespace VovEdoTest
