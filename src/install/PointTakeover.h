#pragma once

#include <cstdint>
#include <string>

#include "core/Outcome.h"

// On a machine without the system data folder, the window (run by the signed-in user) saves the
// point in that user's own data folder and then has the services installed. Installation moves
// the point over to the system data folder the services read.
namespace orv {

// Where a user's window saves when the system data folder cannot be had.
std::string UserFallbackDataDir(const std::string& home);

struct PointTakeover {
    Outcome outcome;      // failed when a point was there but could not be taken over
    std::string pointId;  // the point written into the system settings; empty when none was
    std::string from;     // the user's INI it came from
};

// Writes the point of `userDataDir`'s INI (ID, password, session, server URLs) into `systemIni`
// when that names no point yet. The user's INI and key are read without following links and only
// when they belong to `userUid`; the password, protected with the key beside that INI, is stored
// again protected with `machineKey`. Nothing is taken when the user's INI is missing or names no
// point.
PointTakeover TakeOverUserPoint(const std::string& userDataDir, uint32_t userUid, const std::string& systemIni,
                                const std::string& machineKey);

}  // namespace orv
