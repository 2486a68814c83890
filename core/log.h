// The core's developer log: one line per message, "L (subsystem) text".
#pragma once

#include <cstdio>

namespace qze::emu {

enum LogLevel { LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4, LOG_VERBOSE = 5 };

int log_level();
void log_set_level(int level);
// nullptr silences the log.
void log_set_stream(std::FILE* stream);
void log_message(int level, const char* subsystem, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qze::emu

// Skips formatting entirely when the level is off.
#define QZE_LOG(level, subsystem, ...)                                  \
    do {                                                                \
        if (::qze::emu::log_level() >= (level))                         \
            ::qze::emu::log_message((level), (subsystem), __VA_ARGS__); \
    } while (0)
