#pragma once

#include <string>
#include <vector>

#include "helpers/JsonKeys.h"
#include "platform/ChildProcess.h"

namespace orv::test {

// The real orvantis-refserver binary serving `folder` on 127.0.0.1, on a free port unless one
// is given (a server started again where players know it); stopped (SIGTERM, then waited for)
// when this object goes away.
class RefServerProcess {
public:
    explicit RefServerProcess(const std::string& folder, int port = 0, const std::vector<std::string>& extraArgs = {});
    ~RefServerProcess();
    RefServerProcess(const RefServerProcess&) = delete;
    RefServerProcess& operator=(const RefServerProcess&) = delete;

    // Empty when the server did not come up.
    const std::string& baseUrl() const { return baseUrl_; }
    std::string Url(const std::string& pathAndQuery) const { return baseUrl_ + pathAndQuery; }

    int port() const;

    // An Orvantis.ini for a player of this server's point 123456789 (password 7654321), with
    // its data folder "data" beside the INI; `networkKeys` ("key=value\n" lines) join its
    // [network] section.
    std::string PlayerIni(const std::string& networkKeys = "") const;

    static std::string BinaryPath();

    // The lines of one of the server's record files under `folder`/records/, in order.
    static std::vector<Json> Records(const std::string& folder, const std::string& file);
    // The `event` name of every recorded playback or lifecycle event, in order.
    static std::vector<std::string> RecordedEventNames(const std::string& folder);

private:
    platform::ChildProcess process_;
    std::string baseUrl_;
};

}  // namespace orv::test
