// Standard utility library: log types and messages, logger, counter, alarm stopwatch.
#pragma once

#include "Standard/Export.hpp"
#include "Standard/Exceptions.hpp"
#include "Standard/LogType.hpp"
#include "Standard/LogTypeDictionary.hpp"
#include "Standard/LogMessage.hpp"
#include "Standard/LogMessageList.hpp"
#include "Standard/Logger.hpp"
#include "Standard/Counter.hpp"
#include "Standard/Stopwatch.hpp"
#include "Standard/AlarmWatch.hpp"
