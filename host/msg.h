#pragma once
// Host message services: the debug channel (lines captured in memory for tests,
// optionally echoed to stderr), the debug-level query and the internal-error report.
#include <cstdarg>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// One line handed to the debug channel.
struct MSG_LINE {
    std::string tag;
    int level;
    std::string text;
};

class MSG_CHANNEL {
public:
    static MSG_CHANNEL& instance();
    void reset();  // forget captured lines, back to the initialised default state
    const std::vector<MSG_LINE>& lines() const { return m_lines; }
    void clear_lines() { m_lines.clear(); }
    void set_initialized(bool on) { m_initialized = on; }
    bool initialized() const { return m_initialized; }
    void set_debug_enabled(bool on) { m_debug_enabled = on; }
    bool debug_enabled() const { return m_debug_enabled; }
    // The highest debug level shown for a component (every level by default).
    void set_debug_level(const std::string& component, int level) { m_debug_levels[component] = level; }
    int debug_level(const char* component) const;
    void set_echo(bool on) { m_echo = on; }
    void add(const char* tag, int level, std::string text);

private:
    std::vector<MSG_LINE> m_lines;
    bool m_initialized = true;
    bool m_debug_enabled = true;
    bool m_echo = false;
    std::map<std::string, int> m_debug_levels;
};

// Host debug channel entry points.
bool msg_local_vdebug(const char* tag, int level, const char* format, va_list args);
bool msg_local_vdebug_no_checking_impl(const char* tag, int level, const char* format, ...);
bool msg_initialized();

// Debug-level query object of the host.
class MSG_REPORT;
enum MSG_D_LEVEL { MSG_D_LEVEL_1 = 1, MSG_D_LEVEL_2 = 2, MSG_D_LEVEL_3 = 3 };
class MSG_D {
public:
    explicit MSG_D(MSG_REPORT* report) : m_report(report) {}
    static bool debug_messages_enabled(const char* component);
    bool is_level_enabled(const char* component, int level) const;

private:
    MSG_REPORT* m_report;
};

// Thrown by the test handler of the internal-error report.
struct MSG_INTERNAL_ERROR_EXCEPTION : std::runtime_error {
    MSG_INTERNAL_ERROR_EXCEPTION(std::string condition, std::string tag, std::string path, int line);
    std::string condition, tag, path;
    int line;
};

class MSG_INTERNAL_ERROR {
public:
    using HANDLER = std::function<void(const char* condition, const char* tag, const char* path, int line)>;
    // Never returns: the handler is expected to throw; without one (or if it
    // returns) the report is printed to stderr and the process aborts.
    [[noreturn]] static void report(const char* condition, const char* tag, const char* path, int line);
    static void set_handler(HANDLER handler);
    static void throw_on_report();  // install the handler that throws MSG_INTERNAL_ERROR_EXCEPTION
    static int report_count();

private:
    static HANDLER& handler();
};
