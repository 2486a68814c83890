/*
 * Writes log messages, one line each, to stderr or a chosen stream; log_message does not test the
 * level itself, which is left to the QZE_LOG macro.
 */
#include "core/log.h"

#include <cstdarg>

namespace qze::emu {

namespace {
int g_level = LOG_WARNING;
std::FILE* g_stream = stderr;
bool g_stream_set = false;
}  // namespace

int log_level() { return g_level; }

void log_set_level(int level) { g_level = level; }

void log_set_stream(std::FILE* stream) {
    g_stream = stream;
    g_stream_set = true;
}

void log_message(int level, const char* subsystem, const char* format, ...) {
    std::FILE* out = g_stream_set ? g_stream : stderr;
    if (!out) return;
    static const char letters[] = "EWIDV";
    char letter = (level >= 1 && level <= 5) ? letters[level - 1] : '?';
    std::fprintf(out, "%c (%s) ", letter, subsystem ? subsystem : "");
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    // Flushed at once, so the line is out even if the program crashes next.
    std::fflush(out);
}

}  // namespace qze::emu
