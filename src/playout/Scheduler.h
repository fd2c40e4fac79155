#pragma once

#include "schedule/ScheduleLookup.h"
