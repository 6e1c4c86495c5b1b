// Parsing of the action list, with the application's menu entries from the firmware's own texts.
#include "actions.h"

#include <array>

#include "screen_texts.h"

namespace ds203 {
namespace {

// Serves two lookups: parse_word matches `word` to build an action, and effect_of matches `entry`
// to classify the text given in menu:TEXT, so both spellings of a choice get the same effect.
struct NamedEntry {
    const char* word;  // the action's name in the list
    const char* entry;
    EntryEffect effect;
};

// The application's menu entries: the named actions and what each starts.
constexpr std::array<NamedEntry, 5> ENTRIES = {{
    {"fast", texts::MENU_FAST, EntryEffect::Sweep},
    {"slow", texts::MENU_SLOW, EntryEffect::Sweep},
    {"draw-over", texts::MENU_DRAW_OVER, EntryEffect::Sweep},
    {"save-bmp", texts::MENU_SAVE_BMP, EntryEffect::Save},
    {"save-csv", texts::MENU_SAVE_CSV, EntryEffect::Save},
}};

// Has six digits, the digit limit parse_word passes to decimal() for abort:N. A larger bound with
// more digits needs that limit raised too, or valid numbers are refused; cursor:N pairs its bound
// with a limit of 4 in the same way.
constexpr int MAX_POINT = 100000;
constexpr int MAX_CURSOR_STEPS = 1000;

// The entries that open analyzer-plus's screens or go back from them.
struct ScreenEntry {
    const char* entry;
    EntryEffect effect;
};
// These have no word of their own in the list: they are reached as menu:TEXT, and effect_of looks
// here after ENTRIES.
constexpr std::array<ScreenEntry, 6> SCREEN_ENTRIES = {{
    {texts::MENU_SETUP, EntryEffect::Page},
    {texts::MENU_CURSOR, EntryEffect::Cursor},
    {texts::PAGE_CHECK, EntryEffect::Check},
    {texts::PAGE_BACK, EntryEffect::Menu},
    {texts::PAGE_SWEEP, EntryEffect::Sweep},
    {texts::PAGE_CALIBRATE, EntryEffect::Sweep},
}};

// A decimal number of at most `digits` digits, with a minus sign when `sign`.
std::optional<long> decimal(const std::string& n, size_t digits, bool sign) {
    // Skips the minus sign, so it does not count towards `digits`: "-1000" passes a limit of 4.
    // Without `sign` the '-' stays in and fails the digit test below.
    size_t i = sign && !n.empty() && n[0] == '-' ? 1 : 0;
    // Refuses an empty text or a lone "-". The length limit also keeps `v` from overflowing, as
    // long as callers pass a small `digits`.
    if (n.size() == i || n.size() - i > digits) return std::nullopt;
    long v = 0;
    for (; i < n.size(); ++i) {
        if (n[i] < '0' || n[i] > '9') return std::nullopt;
        v = v * 10 + (n[i] - '0');
    }
    return n[0] == '-' ? -v : v;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One word of the list; nothing, with `error`, when it is not an action.
std::optional<Action> parse_word(const std::string& word, std::string& error) {
    Action a;
    a.name = word;
    for (const NamedEntry& e : ENTRIES) {
        if (word == e.word) {
            a.entry = e.entry;
            a.effect = e.effect;
            return a;
        }
    }
    if (starts_with(word, "menu:")) {
        a.entry = word.substr(5);
        if (a.entry.empty()) {
            error = "action \"" + word + "\": menu:TEXT needs the text of a menu entry";
            return std::nullopt;
        }
        // The text is not checked against the tables: an entry they lack is accepted with the
        // effect Unknown.
        a.effect = effect_of(a.entry);
        return a;
    }
    if (starts_with(word, "abort:")) {
        const auto v = decimal(word.substr(6), 6, false);
        if (!v || *v < 1 || *v > MAX_POINT) {
            error = "action \"" + word + "\": abort:N needs a point number N from 1 to " + std::to_string(MAX_POINT);
            return std::nullopt;
        }
        a.kind = Action::Kind::Abort;
        a.point = int(*v);
        return a;
    }
    if (starts_with(word, "set:")) {
        const size_t eq = word.find('=');
        // An '=' at index 4 means an empty name, one at the end an empty value. The first '='
        // splits the word, so "set:A=B=C" gives the name "A" and the value "B=C".
        if (eq == std::string::npos || eq == 4 || eq + 1 == word.size()) {
            error = "action \"" + word + "\": set:NAME=VALUE needs the name of a setting and the value it is to show";
            return std::nullopt;
        }
        a.kind = Action::Kind::Set;
        a.entry = word.substr(4, eq - 4);
        a.value = word.substr(eq + 1);
        return a;
    }
    if (starts_with(word, "cursor:")) {
        const auto v = decimal(word.substr(7), 4, true);
        if (!v || *v == 0 || *v < -MAX_CURSOR_STEPS || *v > MAX_CURSOR_STEPS) {
            error = "action \"" + word + "\": cursor:N needs the points to move, N from -" +
                    std::to_string(MAX_CURSOR_STEPS) + " to " + std::to_string(MAX_CURSOR_STEPS) + ", not 0";
            return std::nullopt;
        }
        a.kind = Action::Kind::Cursor;
        a.point = int(*v);
        return a;
    }
    error = "unknown action \"" + word +
            "\" (fast, slow, draw-over, save-bmp, save-csv, menu:TEXT, abort:N, set:NAME=VALUE, cursor:N)";
    return std::nullopt;
}

}  // namespace

// Unknown counts as a possible sweep, so an abort next to a menu entry that the tables lack is
// accepted rather than refused.
bool may_start_sweep(const Action& a) {
    return a.kind == Action::Kind::Choose && (a.effect == EntryEffect::Sweep || a.effect == EntryEffect::Unknown);
}

EntryEffect effect_of(const std::string& entry) {
    for (const NamedEntry& e : ENTRIES)
        if (entry == e.entry) return e.effect;
    for (const ScreenEntry& e : SCREEN_ENTRIES)
        if (entry == e.entry) return e.effect;
    return EntryEffect::Unknown;
}

// An empty list is valid and gives no actions; nothing is returned only on failure, with `error`
// set by the first word refused.
std::optional<std::vector<Action>> parse_actions(const std::string& list, std::string& error) {
    std::vector<Action> actions;
    if (list.empty()) return actions;
    size_t begin = 0;
    for (;;) {
        const size_t comma = list.find(',', begin);
        // Empty words are not skipped: "fast," yields "fast" and then "", which parse_word refuses
        // as unknown. A comma always separates, so no menu text or setting value can contain one.
        auto a = parse_word(list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin), error);
        if (!a) return std::nullopt;
        actions.push_back(std::move(*a));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    // A second pass, because an abort is judged by both neighbours and the later one must be
    // parsed first. "fast,abort:5" and "abort:5,save-bmp" pass; "save-bmp,abort:5,save-csv" is
    // refused. An abort is no sweep itself, so in "fast,abort:5,abort:9" the second one is
    // refused.
    for (size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].kind != Action::Kind::Abort) continue;
        const bool running = i == 0 || may_start_sweep(actions[i - 1]);
        const bool next = i + 1 < actions.size() && may_start_sweep(actions[i + 1]);
        if (!running && !next) {
            error = "action \"" + actions[i].name +
                    "\" has no sweep to abort: put it first, or right after or before an action that starts a "
                    "sweep (fast, slow, draw-over)";
            return std::nullopt;
        }
    }
    return actions;
}

}  // namespace ds203
