// Standard utility library: log types and messages, logger, counter, alarm stopwatch.
#pragma once

#include "Standard/Export.hpp"
