/*
 * Turns a finished timeline into one JSON object and splices it into an HTML template. Small
 * helpers append to a shared output string, so the pieces come out in the order of the calls. The
 * set of events worth showing is settled first, then the lanes, calls, arrows and object histories
 * are written from it. Events are referred to by their index in the timeline's event list, and
 * times count from the start of the first event.
 */
#include "page_html.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace timeline {

namespace {

// A JSON string safe inside an HTML <script> element: '<', '>' and '&' are escaped, so no
// traced text can close the element; a byte that is not part of valid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length: 0xE2 means 3 bytes. Stray continuation bytes,
        // 0xC0, 0xC1 and anything above 0xF4 cannot start a character and give 0.
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                                           : byte >= 0xF0 && byte <= 0xF4                   ? 4
                                                                                            : 0;
        // A sequence cut off by the end of the text counts as invalid; this test must come before
        // the loop that reads text[i + k].
        if (i + length > text.size())
            length = 0;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                length = 0;
        // Only one byte is skipped, so the bytes after a bad lead are examined afresh: 0xE2
        // followed by 'A' gives the replacement character and then 'A'.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        const char c = text[i++];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '&') {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
            out += escape.data();
        } else {
            out += c;
        }
    }
    out += '"';
}

// The name is written without escaping, so it must be plain text; only the value goes through
// append_string. Pass first = true for the opening member of an object, or a stray comma breaks
// the JSON.
void field(std::string& out, std::string_view name, std::string_view value, bool first = false)
{
    out += first ? "\"" : ",\"";
    out += name;
    out += "\":";
    append_string(out, value);
}

void field(std::string& out, std::string_view name, long long value, bool first = false)
{
    out += first ? "\"" : ",\"";
    out += name;
    out += "\":" + std::to_string(value);
}

// Separate from field because a bool passed there would convert to long long and print as 0 or 1.
// It begins with a comma, so it cannot be an object's first member.
void flag(std::string& out, std::string_view name, bool value)
{
    out += ",\"";
    out += name;
    out += value ? "\":true" : "\":false";
}

// The loader's and the C library's own files: not the lesson.
bool housekeeping(const Event& event, const Objects& objects)
{
    static constexpr std::array<std::string_view, 5> prefixes{"/lib", "/usr/lib", "/etc/ld.so", "/usr/share/locale",
                                                              "/etc/localtime"};
    const auto private_path = [&](std::string_view path) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return path.starts_with(p); });
    };
    for (const ObjectId object : {event.fd.object, event.returned.object})
        if (objects[object].type == Object::Type::path && private_path(objects[object].id))
            return true;
    // An open is also judged by the path it was given, whatever its descriptors refer to.
    return event.family == Family::open && private_path(event.text);
}

// A call's few words on its bar: "msgrcv type 1", "semctl IPC_RMID", "» Key: 1694…".
std::string words_of(const Event& event)
{
    switch (event.kind) {
    case Kind::signal: return std::string(event.name());
    case Kind::stopped: return "stopped by " + std::string(event.name());
    case Kind::exited: return "exit " + std::to_string(event.status);
    case Kind::killed: return "killed by " + std::string(event.name());
    case Kind::call: break;
    }
    std::string words(event.name());
    if (event.family == Family::write && !event.text.empty()) {
        std::string text = printable(event.text);
        if (text.size() > 40)
            text = text.substr(0, 40) + "…";
        return "» " + text;
    }
    if (event.family == Family::msgrcv)
        return words + " type " + std::to_string(event.number2);
    // Keeps the last part of the path: "/tmp/a.txt" gives "a.txt". Without a slash, rfind returns
    // npos, and npos + 1 wraps to 0, which keeps the whole text.
    if (event.family == Family::open && !event.text.empty())
        return words + " " + event.text.substr(event.text.rfind('/') + 1);
    // A word of 24 bytes or more is left out whole rather than cut.
    if (!event.word().empty() && event.word().size() < 24)
        words += " " + std::string(event.word());
    return words;
}

std::string_view kind_of(Kind kind)
{
    switch (kind) {
    case Kind::call: return "call";
    case Kind::signal: return "signal";
    case Kind::stopped: return "stopped";
    case Kind::exited: return "exit";
    case Kind::killed: return "killed";
    }
    return "call";
}

}  // namespace

std::string page_data(const Timeline& t, words::Keyboard keyboard)
{
    const std::vector<words::Origin> origins = words::outside_origins(t, keyboard);
    // Relies on the events being sorted by start time; an empty run gets 0.
    const Micros origin = t.events.empty() ? 0 : t.events.front().start;
    // The last event need not end last: a call from 0 to 90 outlasts one from 50 to 60.
    Micros end = origin;
    for (const Event& e : t.events)
        end = std::max(end, e.end());

    // Both ends of an arrow are shown even when the filter below would drop them, since the arrows
    // name events by id.
    std::unordered_set<std::size_t> shown;
    for (const Arrow& arrow : t.arrows) {
        shown.insert(arrow.from);
        shown.insert(arrow.to);
    }
    // Signals, stops and exits pass, as does a call that waited. Other calls are dropped when
    // their family is other or fcntl, or when they are housekeeping.
    for (std::size_t i = 0; i < t.events.size(); ++i) {
        const Event& e = t.events[i];
        if (e.kind != Kind::call || t.waited[i] ||
            (e.family != Family::other && e.family != Family::fcntl && !housekeeping(e, t.objects)))
            shown.insert(i);
    }
    // Each history entry names the event that changed the object, so that event must be among the
    // calls too.
    for (const Track& track : t.history.tracks)
        for (const Content& content : track.history)
            shown.insert(content.event);

    std::string out = "{";
    // Joins the process titles with " + ", leaving out threads and a title the text already
    // contains.
    std::string title;
    for (const Lane& lane : t.processes.lanes())
        if (!lane.thread && title.find(lane.title()) == std::string::npos)
            title += (title.empty() ? "" : " + ") + lane.title();
    field(out, "title", title, true);
    field(out, "end", end - origin);
    out += ",\"lanes\":[";
    for (std::size_t i = 0; i < t.processes.lanes().size(); ++i) {
        const Lane& lane = t.processes.lanes()[i];
        out += i == 0 ? "{" : ",{";
        field(out, "name", lane.title() + (lane.became.empty() ? "" : " → " + lane.became), true);
        field(out, "role", lane.role);
        field(out, "pid", os_pid(lane.pid));
        field(out, "first", lane.first - origin);
        field(out, "last", lane.last - origin);
        flag(out, "thread", lane.thread);
        out += "}";
    }
    out += "],\"calls\":[";
    // The index cannot decide the comma here as it does for the other arrays, because event 0 may
    // be skipped.
    bool first = true;
    for (std::size_t i = 0; i < t.events.size(); ++i) {
        if (!shown.contains(i))
            continue;
        const Event& e = t.events[i];
        out += first ? "{" : ",{";
        first = false;
        // The id is the index in t.events, not the position in this array, so ids may have gaps.
        field(out, "id", static_cast<long long>(i), true);
        field(out, "lane", t.processes.lane_of(e.pid));
        field(out, "kind", kind_of(e.kind));
        field(out, "words", words_of(e));
        field(out, "start", e.start - origin);
        field(out, "dur", e.kind == Kind::call ? e.duration : 0);
        flag(out, "waited", t.waited[i]);
        // The member is absent when there are no words, so the page must cope without it.
        if (!origins[i].words.empty())
            field(out, "outside", origins[i].words);
        field(out, "line", e.line);
        out += "}";
    }
    out += "],\"arrows\":[";
    for (std::size_t i = 0; i < t.arrows.size(); ++i) {
        const Arrow& a = t.arrows[i];
        out += i == 0 ? "{" : ",{";
        field(out, "from", static_cast<long long>(a.from), true);
        field(out, "to", static_cast<long long>(a.to));
        field(out, "kind", kind_name(a.kind));
        field(out, "relation", relation_name(a.relation));
        flag(out, "inferred", a.inferred);
        out += "}";
    }
    out += "],\"objects\":[";
    for (std::size_t i = 0; i < t.history.tracks.size(); ++i) {
        const Track& track = t.history.tracks[i];
        out += i == 0 ? "{" : ",{";
        field(out, "name", track.name, true);
        field(out, "kind", track_kind_name(track.kind));
        field(out, "unit", track.unit);
        flag(out, "inferred", track.inferred);
        field(out, "note", track.note);
        out += ",\"history\":[";
        for (std::size_t k = 0; k < track.history.size(); ++k) {
            const Content& c = track.history[k];
            out += k == 0 ? "{" : ",{";
            field(out, "t", c.at - origin, true);
            field(out, "level", c.level);
            field(out, "event", static_cast<long long>(c.event));
            field(out, "text", c.text);
            flag(out, "removed", c.removed);
            flag(out, "assumed", c.assumed);
            out += "}";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

std::string render_page(const Timeline& timeline, words::Keyboard keyboard)
{
    std::string page(page_template);
    const std::string data = page_data(timeline, keyboard);
    // The marker is 7 characters long, and the first one found is replaced. Searching the template
    // before the data goes in keeps traced text from being taken for the marker. Without a marker
    // the template is returned unchanged.
    const auto at = page.find("/*RUN*/");
    if (at != std::string::npos)
        page.replace(at, 7, data);
    return page;
}

}  // namespace timeline
