/*
 * Captures debug lines in a single in-memory channel, answers level queries from that channel's
 * settings and reports internal errors. Debug calls format their text and end in MSG_CHANNEL::add,
 * which stores the line whatever the enabled flags say. Error reports go to a replaceable handler
 * and abort if it is absent or returns.
 */
#include "msg.h"

#include <cstdio>
#include <cstdlib>

MSG_CHANNEL& MSG_CHANNEL::instance() {
    static MSG_CHANNEL channel;
    return channel;
}

// Assigning a fresh object resets lines, flags and levels in place, so references to the singleton
// stay valid.
void MSG_CHANNEL::reset() { *this = MSG_CHANNEL(); }

void MSG_CHANNEL::add(const char* tag, int level, std::string text) {
    // Echoing comes first because the next statement moves the text away.
    if (m_echo) std::fprintf(stderr, "[%s:%d] %s\n", tag, level, text.c_str());
    m_lines.push_back({tag, level, std::move(text)});
}

static std::string vformat_c(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first call only measures and consumes the copy, leaving args intact for the second call
    // that writes the text.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

bool msg_local_vdebug(const char* tag, int level, const char* format, va_list args) {
    MSG_CHANNEL::instance().add(tag, level, vformat_c(format, args));
    return true;
}

bool msg_local_vdebug_no_checking_impl(const char* tag, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = msg_local_vdebug(tag, level, format, args);
    va_end(args);
    return ok;
}

bool msg_initialized() { return MSG_CHANNEL::instance().initialized(); }

bool MSG_D::debug_messages_enabled(const char*) { return MSG_CHANNEL::instance().debug_enabled(); }

int MSG_CHANNEL::debug_level(const char* component) const {
    auto it = m_debug_levels.find(component ? component : "");
    return it == m_debug_levels.end() ? MSG_D_LEVEL_3 : it->second;
}

bool MSG_D::is_level_enabled(const char* component, int level) const {
    (void)m_report;
    const MSG_CHANNEL& channel = MSG_CHANNEL::instance();
    // A component set to level 2 passes levels 1 and 2 and refuses 0 and 3; one without a setting
    // passes 1 to 3.
    return channel.debug_enabled() && level >= MSG_D_LEVEL_1 && level <= channel.debug_level(component);
}

// The base class is initialised first, so the message is built from the strings before the members
// move them.
MSG_INTERNAL_ERROR_EXCEPTION::MSG_INTERNAL_ERROR_EXCEPTION(std::string c, std::string t, std::string p, int l)
    : std::runtime_error("internal error: " + c + " [" + t + "] " + p + ":" + std::to_string(l)),
      condition(std::move(c)), tag(std::move(t)), path(std::move(p)), line(l) {}

static int g_report_count = 0;

MSG_INTERNAL_ERROR::HANDLER& MSG_INTERNAL_ERROR::handler() {
    static HANDLER h;
    return h;
}

void MSG_INTERNAL_ERROR::set_handler(HANDLER h) { handler() = std::move(h); }

void MSG_INTERNAL_ERROR::throw_on_report() {
    set_handler([](const char* c, const char* t, const char* p, int l) {
        throw MSG_INTERNAL_ERROR_EXCEPTION(c ? c : "", t ? t : "", p ? p : "", l);
    });
}

int MSG_INTERNAL_ERROR::report_count() { return g_report_count; }

void MSG_INTERNAL_ERROR::report(const char* condition, const char* tag, const char* path, int line) {
    // Counted before the handler runs, since a throwing handler never comes back here.
    ++g_report_count;
    if (handler()) handler()(condition, tag, path, line);
    std::fprintf(stderr, "Internal Error: %s [%s] %s:%d\n", condition ? condition : "", tag ? tag : "",
                 path ? path : "", line);
    std::abort();
}
