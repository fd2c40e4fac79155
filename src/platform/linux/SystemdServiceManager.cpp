/*
 * Drives systemd over the D-Bus system bus and manages unit files in one folder.
 * ConnectSystemServiceManager opens the bus only on a machine booted with systemd and hands it to
 * SystemdServiceManager, which owns it until destruction. Query loads a unit and reads its
 * properties. Start, stop, enable, disable, unmask and reload each send Manager method calls.
 * StartTransient builds a transient unit message by hand, adding a fixed sandbox and optional
 * OnFailure units, so its nested containers must be opened and closed in strict order. Unit file
 * paths are the folder plus the service name with a ".service" suffix.
 */
#include <linux/capability.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/ServiceManager.h"

namespace orv::platform {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
// A reload re-reads every unit on the machine; slow machines need more than the default 25 s.
constexpr uint64_t kReloadTimeoutUs = 120ull * 1000 * 1000;

// Frees any error text a failed call filled in when the scope ends, so every early return releases
// it.
struct BusError {
    sd_bus_error value = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&value); }
};

// Owns a call or reply message and drops its reference on destruction.
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// For example, "web" becomes "web.service".
std::string UnitName(const std::string& service) { return service + ".service"; }

ServiceState::Load ToLoad(const std::string& state) {
    if (state == "loaded") return ServiceState::Load::Loaded;
    if (state == "not-found") return ServiceState::Load::NotFound;
    if (state == "masked") return ServiceState::Load::Masked;
    // Any load state other than the three listed, such as "error" or "bad-setting", is reported as
    // Broken.
    return ServiceState::Load::Broken;
}

ServiceState::Activity ToActivity(const std::string& state) {
    // Reloading and refreshing count as Running, and any state not listed maps to Other.
    if (state == "active" || state == "reloading" || state == "refreshing") return ServiceState::Activity::Running;
    if (state == "activating") return ServiceState::Activity::Starting;
    if (state == "deactivating") return ServiceState::Activity::Stopping;
    if (state == "inactive") return ServiceState::Activity::Stopped;
    if (state == "failed") return ServiceState::Activity::Failed;
    return ServiceState::Activity::Other;
}

class SystemdServiceManager final : public ServiceManager {
public:
    // Takes ownership of bus. Copying is deleted so that only one destructor ever closes it.
    SystemdServiceManager(sd_bus* bus, std::string unitDir) : bus_(bus), unitDir_(std::move(unitDir)) {}
    // Pending outgoing messages are flushed before the connection is closed.
    ~SystemdServiceManager() override { sd_bus_flush_close_unref(bus_); }
    SystemdServiceManager(const SystemdServiceManager&) = delete;
    SystemdServiceManager& operator=(const SystemdServiceManager&) = delete;

    std::optional<ServiceState> Query(const std::string& service) override {
        const std::string unit = UnitName(service);
        BusError error;
        sd_bus_message* raw = nullptr;
        // LoadUnit loads the unit if needed and returns its object path, so properties can be read
        // even for a unit that is stopped or was not loaded.
        if (sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, "LoadUnit", &error.value, &raw, "s",
                               unit.c_str()) < 0) {
            return std::nullopt;
        }
        const Message reply(raw);
        const char* objectPath = nullptr;
        if (sd_bus_message_read(reply.get(), "o", &objectPath) < 0 || !objectPath) return std::nullopt;

        // All four properties are read, but only the load and active states are required. A
        // missing UnitFileState counts as not enabled, and a missing FragmentPath as an empty
        // path.
        const auto load = Property(objectPath, kUnit, "LoadState");
        const auto active = Property(objectPath, kUnit, "ActiveState");
        const auto fileState = Property(objectPath, kUnit, "UnitFileState");
        const auto fragment = Property(objectPath, kUnit, "FragmentPath");
        if (!load || !active) return std::nullopt;
        ServiceState state;
        state.load = ToLoad(*load);
        state.activity = ToActivity(*active);
        // Only the exact state "enabled" counts; "enabled-runtime", "static" or "alias" give
        // false.
        state.enabled = fileState && *fileState == "enabled";
        state.unitFile = fragment.value_or("");
        return state;
    }

    // Mode "replace" lets the new job replace a conflicting queued one. True means the job was
    // accepted, not that the unit reached its state.
    bool Start(const std::string& service) override { return JobCall("StartUnit", service); }
    bool Stop(const std::string& service) override { return JobCall("StopUnit", service); }

    bool Enable(const std::string& service) override {
        Message call = NewCall("EnableUnitFiles");
        // Not for this boot only; replace links left by an older installation.
        if (!call || !AppendUnitList(call.get(), service) || sd_bus_message_append(call.get(), "bb", 0, 1) < 0) {
            return false;
        }
        Message reply;
        // A timeout of 0 uses the sd-bus default. The first field of the reply is the flag telling
        // whether the unit carries install information.
        if (!Call(call.get(), reply, 0)) return false;
        int carriesInstallInfo = 0;
        // A unit without an [Install] section is accepted but enabled for nothing.
        return sd_bus_message_read(reply.get(), "b", &carriesInstallInfo) >= 0 && carriesInstallInfo;
    }

    // runtime is false, so the persistent links are removed.
    bool Disable(const std::string& service) override { return UnitFilesCall("DisableUnitFiles", service, false); }

    bool StartTransient(const std::string& service, const std::vector<std::string>& argv,
                        const std::vector<std::string>& writablePaths, std::string& error,
                        const std::vector<std::string>& onFailure) override {
        error = "the request could not be built";
        // error is set in advance so every early return before the bus call carries a message. An
        // empty argv has no program to run.
        if (argv.empty()) return false;
        Message call = NewCall("StartTransientUnit");
        if (!call) return false;
        sd_bus_message* m = call.get();
        const std::string unit = UnitName(service);
        std::vector<char*> args;
        // argv.front() is the program path, and the whole argv, that entry included, is its
        // argument list. The list ends with nullptr, as sd_bus_message_append_strv needs.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // A finished or failed run is forgotten at once, so that the name is free for the next.
        bool ok = sd_bus_message_append(m, "ss", unit.c_str(), "fail") >= 0 &&
                  sd_bus_message_open_container(m, 'a', "(sv)") >= 0 &&
                  sd_bus_message_append(m, "(sv)", "Description", "s", "Orvantis update") >= 0 &&
                  sd_bus_message_append(m, "(sv)", "CollectMode", "s", "inactive-or-failed") >= 0 &&
                  AppendSandbox(m, writablePaths) && AppendOnFailure(m, onFailure) &&
                  sd_bus_message_open_container(m, 'r', "sv") >= 0 && sd_bus_message_append(m, "s", "ExecStart") >= 0 &&
                  sd_bus_message_open_container(m, 'v', "a(sasb)") >= 0 &&
                  sd_bus_message_open_container(m, 'a', "(sasb)") >= 0 &&
                  sd_bus_message_open_container(m, 'r', "sasb") >= 0 &&
                  sd_bus_message_append(m, "s", argv.front().c_str()) >= 0 &&
                  sd_bus_message_append_strv(m, args.data()) >= 0 && sd_bus_message_append(m, "b", 0) >= 0 &&
                  sd_bus_message_close_container(m) >= 0 &&
                  sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0 &&
                  sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0 &&
                  sd_bus_message_append(m, "a(sa(sv))", 0) >= 0;
        // The message follows StartTransientUnit's layout of name, mode, properties and auxiliary
        // units. Mode "fail" refuses the start if it conflicts with a queued job. The properties
        // hold the description, collect mode, sandbox, optional OnFailure and one ExecStart entry
        // of path, argv and ignore-failure false. The empty last array adds no auxiliary units.
        // Any append failure keeps the preset error text.
        if (!ok) return false;
        BusError busError;
        sd_bus_message* raw = nullptr;
        // The reply is only released, because success is all the caller needs.
        const int r = sd_bus_call(bus_, m, 0, &busError.value, &raw);
        sd_bus_message_unref(raw);
        if (r >= 0) return true;
        // The bus error text is preferred. Otherwise r is shown as a positive number, so r = -13
        // gives "error 13".
        error = busError.value.message ? busError.value.message : std::string("error ") + std::to_string(-r);
        return false;
    }

    static bool AppendOnFailure(sd_bus_message* m, const std::vector<std::string>& services) {
        // Adds an OnFailure property so the manager starts the listed services' units when the
        // transient unit fails. With no services, nothing is added.
        if (services.empty()) return true;
        std::vector<std::string> units;
        for (const auto& s : services) units.push_back(UnitName(s));
        std::vector<char*> names;
        // The pointers point into units, so units must outlive names until the append has copied
        // them.
        for (auto& u : units) names.push_back(u.data());
        names.push_back(nullptr);
        return sd_bus_message_open_container(m, 'r', "sv") >= 0 && sd_bus_message_append(m, "s", "OnFailure") >= 0 &&
               sd_bus_message_open_container(m, 'v', "as") >= 0 && sd_bus_message_append_strv(m, names.data()) >= 0 &&
               sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0;
    }

    bool Unmask(const std::string& service) override {
        // Both persistent and runtime masks are removed. Each call runs before the results are
        // combined, so a failure in one never skips the other.
        const bool lasting = UnitFilesCall("UnmaskUnitFiles", service, false);
        const bool runtime = UnitFilesCall("UnmaskUnitFiles", service, true);
        return lasting && runtime;
    }

    bool Reload() override {
        Message call = NewCall("Reload");
        Message reply;
        // Uses the longer reload timeout instead of the default.
        return call && Call(call.get(), reply, kReloadTimeoutUs);
    }

    // Empty when the manager's Version property cannot be read.
    std::string VersionText() override { return Property(kManagerPath, kManager, "Version").value_or(""); }

    std::string UnitFilePath(const std::string& service) const override { return unitDir_ + "/" + UnitName(service); }

    // Checks only the file under unitDir, not units the manager finds in other folders.
    bool HasUnitFile(const std::string& service) override { return LinkStat(UnitFilePath(service)).has_value(); }

    bool WriteUnitFile(const std::string& service, std::string_view text) override {
        // Written atomically with mode 0644: readable by everyone, writable only by the owner.
        return static_cast<bool>(WriteFileAtomicWithMode(UnitFilePath(service), text, 0644));
    }

    bool RemoveUnitFile(const std::string& service) override { return RemoveFile(UnitFilePath(service)); }

private:
    std::optional<std::string> Property(const char* objectPath, const char* interface, const char* name) {
        BusError error;
        char* value = nullptr;
        // On failure value is not handed over, so only the success path has a string to free.
        if (sd_bus_get_property_string(bus_, kDestination, objectPath, interface, name, &error.value, &value) < 0) {
            return std::nullopt;
        }
        // sd_bus_get_property_string returns a malloc'd copy, which is freed once copied. A null
        // value becomes the empty string.
        std::string text = value ? value : "";
        std::free(value);
        return text;
    }

    Message NewCall(const char* method) {
        sd_bus_message* raw = nullptr;
        // An empty Message on failure lets callers test it before use.
        if (sd_bus_message_new_method_call(bus_, &raw, kDestination, kManagerPath, kManager, method) < 0) return {};
        return Message(raw);
    }

    bool Call(sd_bus_message* call, Message& reply, uint64_t timeoutUs) {
        BusError error;
        sd_bus_message* raw = nullptr;
        // A timeout of 0 selects the sd-bus default. reply is replaced either way, so it stays
        // empty when the call fails.
        const int r = sd_bus_call(bus_, call, timeoutUs, &error.value, &raw);
        reply.reset(raw);
        return r >= 0;
    }

    // The update service's sandbox (its unit file), as properties of a transient unit.
    static bool AppendSandbox(sd_bus_message* m, const std::vector<std::string>& writablePaths) {
        // Turns on every boolean hardening setting in this list.
        for (const char* name : {"NoNewPrivileges", "PrivateTmp", "PrivateDevices", "ProtectKernelTunables",
                                 "ProtectKernelModules", "ProtectKernelLogs", "ProtectControlGroups", "ProtectClock",
                                 "ProtectHostname", "RestrictRealtime", "RestrictSUIDSGID", "LockPersonality",
                                 "MemoryDenyWriteExecute"}) {
            if (sd_bus_message_append(m, "(sv)", name, "b", 1) < 0) return false;
        }
        for (const auto& [name, value] : {std::pair{"ProtectSystem", "full"}, std::pair{"ProtectHome", "yes"},
                                          std::pair{"ProtectProc", "invisible"}, std::pair{"ProcSubset", "pid"}}) {
            if (sd_bus_message_append(m, "(sv)", name, "s", value) < 0) return false;
        }
        // Only these capabilities stay in the bounding set. As bits, CAP_DAC_OVERRIDE 1,
        // CAP_DAC_READ_SEARCH 2, CAP_FOWNER 3, CAP_KILL 5 and CAP_SYS_PTRACE 19 give 0x8002E.
        const uint64_t capabilities = (1ull << CAP_KILL) | (1ull << CAP_SYS_PTRACE) | (1ull << CAP_DAC_OVERRIDE) |
                                      (1ull << CAP_DAC_READ_SEARCH) | (1ull << CAP_FOWNER);
        std::vector<std::string> writable;
        // A leading "-" tells systemd to ignore a path that does not exist instead of failing the
        // unit.
        for (const auto& path : writablePaths) writable.push_back("-" + path);
        std::vector<char*> writableList;
        for (auto& path : writable) writableList.push_back(path.data());
        writableList.push_back(nullptr);
        // The arrays are writable because sd_bus_message_append_strv takes char**.
        char native[] = "native";
        char* architectures[] = {native, nullptr};
        // RestrictNamespaces 0 allows no namespace type. Each (bas) entry is an allow-list flag
        // (true) followed by a count and names, so system calls outside @system-service fail with
        // EPERM and only the four listed address families can be used.
        return sd_bus_message_append(m, "(sv)", "RestrictNamespaces", "t", uint64_t(0)) >= 0 &&
               sd_bus_message_append(m, "(sv)", "CapabilityBoundingSet", "t", capabilities) >= 0 &&
               sd_bus_message_append(m, "(sv)", "SystemCallErrorNumber", "i", int32_t(EPERM)) >= 0 &&
               sd_bus_message_append(m, "(sv)", "SystemCallFilter", "(bas)", 1, 1, "@system-service") >= 0 &&
               sd_bus_message_append(m, "(sv)", "RestrictAddressFamilies", "(bas)", 1, 4, "AF_UNIX", "AF_INET",
                                     "AF_INET6", "AF_NETLINK") >= 0 &&
               AppendStrvProperty(m, "SystemCallArchitectures", architectures) &&
               AppendStrvProperty(m, "ReadWritePaths", writableList.data());
    }

    // Adds one property whose variant is a string array; values must end with nullptr.
    static bool AppendStrvProperty(sd_bus_message* m, const char* name, char** values) {
        return sd_bus_message_open_container(m, 'r', "sv") >= 0 && sd_bus_message_append(m, "s", name) >= 0 &&
               sd_bus_message_open_container(m, 'v', "as") >= 0 && sd_bus_message_append_strv(m, values) >= 0 &&
               sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0;
    }

    static bool AppendUnitList(sd_bus_message* call, const std::string& service) {
        const std::string unit = UnitName(service);
        // unit must stay alive until the append has copied the name.
        char* units[] = {const_cast<char*>(unit.c_str()), nullptr};
        return sd_bus_message_append_strv(call, units) >= 0;
    }

    bool UnitFilesCall(const char* method, const std::string& service, bool runtime) {
        Message call = NewCall(method);
        // runtime chooses the links kept for this boot only instead of the persistent ones.
        if (!call || !AppendUnitList(call.get(), service) || sd_bus_message_append(call.get(), "b", runtime ? 1 : 0) < 0) {
            return false;
        }
        Message reply;
        return Call(call.get(), reply, 0);
    }

    // Same call and "replace" mode for both start and stop; only the method name differs.
    bool JobCall(const char* method, const std::string& service) {
        const std::string unit = UnitName(service);
        BusError error;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManager, method, &error.value, &raw, "ss",
                                         unit.c_str(), "replace");
        sd_bus_message_unref(raw);
        return r >= 0;
    }

    // Owned by this object and closed in the destructor.
    sd_bus* bus_;
    const std::string unitDir_;
};

}  // namespace

std::unique_ptr<ServiceManager> ConnectSystemServiceManager(const std::string& unitDir) {
    // sd_booted is positive only when systemd is the init system. Otherwise, or if the system bus
    // cannot be opened, the result is null.
    if (sd_booted() <= 0) return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    return std::make_unique<SystemdServiceManager>(bus, unitDir);
}

}  // namespace orv::platform
