#pragma once

// A scripted service manager for the install, control and update sequences, under the manual
// clock: it keeps each service's unit file, load state, activity and start type, records every
// call, and plays the faults a test asks for.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/ManualClock.h"
#include "platform/ServiceManager.h"

namespace orv {

// One service as the scripted manager keeps it, with the faults a test asks for.
struct FakeService {
    using Activity = platform::ServiceState::Activity;
    std::optional<std::string> file;  // the unit file on disk
    bool loaded = false;              // the manager's view, as of its last reload
    bool masked = false;              // a mask that takes precedence over the file
    std::string shadowedBy;           // a unit file elsewhere that takes precedence
    bool enabled = false;
    Activity activity = Activity::Stopped;

    bool writeFails = false;
    bool startFails = false;
    std::optional<uint64_t> runsAfterMs;  // a start is accepted and runs this long after it
    bool neverStops = false;
    std::optional<uint64_t> startTick;
};

class FakeServiceManager final : public platform::ServiceManager {
public:
    using ServiceState = platform::ServiceState;
    using Activity = ServiceState::Activity;
    explicit FakeServiceManager(ManualClock& clock) : clock_(clock) {}

    std::optional<ServiceState> Query(const std::string& name) override {
        FakeService& s = services[name];
        ServiceState state;
        if (s.masked) {
            state.load = ServiceState::Load::Masked;
        } else if (!s.shadowedBy.empty()) {
            state.load = ServiceState::Load::Loaded;
            state.unitFile = s.shadowedBy;
        } else if (s.loaded) {
            state.load = ServiceState::Load::Loaded;
            state.unitFile = UnitFilePath(name);
        }
        if (s.runsAfterMs && s.startTick && clock_.TickMs() - *s.startTick >= *s.runsAfterMs) {
            s.activity = Activity::Running;
        }
        state.activity = s.activity;
        state.enabled = s.enabled;
        return state;
    }
    bool Start(const std::string& name) override {
        calls.push_back("Start " + name);
        FakeService& s = services[name];
        if (s.startFails || s.masked || !(s.loaded || !s.shadowedBy.empty())) return false;
        if (s.runsAfterMs) {
            s.activity = Activity::Starting;
            s.startTick = clock_.TickMs();
        } else {
            s.activity = Activity::Running;
        }
        return true;
    }
    bool Stop(const std::string& name) override {
        calls.push_back("Stop " + name);
        FakeService& s = services[name];
        if (!s.loaded && !s.masked && s.shadowedBy.empty()) return false;
        s.activity = s.neverStops ? Activity::Stopping : Activity::Stopped;
        return true;
    }
    bool Enable(const std::string& name) override {
        calls.push_back("Enable " + name);
        FakeService& s = services[name];
        if (s.masked || (!s.file && s.shadowedBy.empty())) return false;
        s.enabled = true;
        return true;
    }
    bool Disable(const std::string& name) override {
        calls.push_back("Disable " + name);
        services[name].enabled = false;
        return true;
    }
    bool StartTransient(const std::string& name, const std::vector<std::string>& argv,
                        const std::vector<std::string>&, std::string&, const std::vector<std::string>&) override {
        calls.push_back("StartTransient " + name);
        transientRuns.push_back(argv);
        return onTransient ? onTransient(argv) : true;
    }
    bool Unmask(const std::string& name) override {
        calls.push_back("Unmask " + name);
        services[name].masked = false;
        return true;
    }
    bool Reload() override {
        calls.push_back("Reload");
        for (auto& [name, s] : services) s.loaded = s.file.has_value();
        return true;
    }
    std::string VersionText() override { return version; }
    std::string UnitFilePath(const std::string& name) const override {
        return "/etc/systemd/system/" + name + ".service";
    }
    bool HasUnitFile(const std::string& name) override { return services[name].file.has_value(); }
    bool WriteUnitFile(const std::string& name, std::string_view text) override {
        calls.push_back("Write " + name);
        FakeService& s = services[name];
        if (s.writeFails) return false;
        s.file = std::string(text);
        return true;
    }
    bool RemoveUnitFile(const std::string& name) override {
        calls.push_back("Remove " + name);
        FakeService& s = services[name];
        if (!s.file) return false;
        s.file.reset();
        return true;
    }

    // A service installed and loaded as an earlier installation left it.
    FakeService& Installed(const std::string& name, Activity activity, bool enabled) {
        FakeService& s = services[name];
        s.file = "[Service]\nExecStart=\"/old/place/orvantis\" --service\n";
        s.loaded = true;
        s.activity = activity;
        s.enabled = enabled;
        return s;
    }
    // A service whose unit file a package installed, outside the administrator's folder.
    FakeService& Packaged(const std::string& name, Activity activity, bool enabled) {
        FakeService& s = services[name];
        s.shadowedBy = "/lib/systemd/system/" + name + ".service";
        s.activity = activity;
        s.enabled = enabled;
        return s;
    }
    bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    size_t Count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }
    bool CalledFor(const std::string& name) const {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.size() > name.size() && c.compare(c.size() - name.size() - 1, std::string::npos, " " + name) == 0;
        });
    }

    std::map<std::string, FakeService> services;
    std::vector<std::string> calls;
    std::string version = "255.4-1";
    std::vector<std::vector<std::string>> transientRuns;
    std::function<bool(const std::vector<std::string>&)> onTransient;  // default: accepted

private:
    ManualClock& clock_;
};

}  // namespace orv
