// What the engine asks of its host (GUI, CLI or a test): logging, refresh notices,
// two stored settings and the two questions a job may have to ask the user.
#pragma once

#include <string>

namespace phonarium {

class AudioFile;

class EngineHost {
public:
    virtual ~EngineHost() = default;

    // One log line, already starting with "<Info> ", "<WARNING> " or "<ERROR> ".
    virtual void Log(const std::string& line) = 0;

    // The job's row texts changed; the host redraws its row (never carries data).
    virtual void RefreshView(AudioFile& job) { (void)job; }

    // Current value of a stored setting ("WarnPreprocess", "ClipManagement"), as its string.
    virtual std::string StoredSetting(const std::string& key) = 0;

    // The already-processed warning; returns when the user closed it. When the user
    // ticked "Do not show this warning again" the host switches "WarnPreprocess" off.
    virtual void ShowFileAlreadyProcessedWarning(AudioFile& job, const std::string& names) {
        (void)job;
        (void)names;
    }

    // The clipping question; returns 1000 for "Attenuate" or 1001 for "Clamp". When the user
    // ticked "Always do this from now on" the host stores the matching clip policy.
    virtual int ShowClippingGainWarning(AudioFile& job) {
        (void)job;
        return 1000;
    }

    // An output is about to be given its name, and then was (published) or was not. The host
    // may hold off a stop in between, so that a file that exists is never reported as not
    // written.
    virtual void BeginPublishing(AudioFile& job) { (void)job; }
    virtual void EndPublishing(AudioFile& job, const std::string& path, bool published) {
        (void)job;
        (void)path;
        (void)published;
    }

    // Scheduling priority of the calling worker thread (0.5 lowered, 1.0 normal).
    virtual void SetThreadPriority(double priority) { (void)priority; }

    // The application's version as written into provenance chunks (decodes as chunk version 2).
    virtual std::string ApplicationVersion() const;
};

// A host that discards log lines and answers with the stored-setting defaults;
// the engine falls back to it when a job has no host.
EngineHost& NullHost();

}  // namespace phonarium
