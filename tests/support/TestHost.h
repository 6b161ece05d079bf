// A scripted host for engine tests: records log lines and questions, answers from a table.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/job/AudioFile.h"

namespace phonarium::test {

// Each override either records what the engine sent, for the test to read afterwards, or returns a
// scripted answer; only the log lines and settings lookups take the mutex.
class TestHost : public EngineHost {
public:
    void Log(const std::string& line) override {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    void RefreshView(AudioFile&) override { ++refreshes; }
    // Keys set in `settings` win; otherwise WarnPreprocess gives "YES", ClipManagement gives "1",
    // and any other key gives an empty string.
    std::string StoredSetting(const std::string& key) override {
        std::lock_guard lock(mutex);
        auto it = settings.find(key);
        if (it != settings.end()) return it->second;
        if (key == "WarnPreprocess") return "YES";
        if (key == "ClipManagement") return "1";
        return {};
    }
    void ShowFileAlreadyProcessedWarning(AudioFile&, const std::string& names) override {
        alreadyProcessedQuestions.push_back(names);
    }
    // Counts each question and returns clippingAnswer, 1000 unless a test sets it.
    int ShowClippingGainWarning(AudioFile&) override {
        ++clippingQuestions;
        return clippingAnswer;
    }

    // Whether any logged line contains the text.
    bool Logged(const std::string& text) const {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Returns a copy made under the lock, so callers can read it while Log keeps appending.
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex);
        return lines;
    }

    // Mutable so the const readers Logged and Lines can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::map<std::string, std::string> settings;
    std::vector<std::string> alreadyProcessedQuestions;
    int clippingAnswer = 1000;
    int clippingQuestions = 0;
    int refreshes = 0;
};

}  // namespace phonarium::test
