#include "chart_objects.hpp"

#include <algorithm>
#include <tuple>

namespace timeline {

namespace {

std::size_t columns(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte offset of the column-th character.
std::size_t offset_of_column(std::string_view text, std::size_t column)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && used++ == column)
            return i;
    return text.size();
}

// text folded at spaces into lines of at most width columns, the first after first, the
// others after indent.
std::string fold(std::string_view text, const std::string& first, const std::string& indent, std::size_t width)
{
    std::string out;
    bool opening = true;
    while (!text.empty()) {
        const std::string& lead = opening ? first : indent;
        const std::size_t room = width > columns(lead) ? width - columns(lead) : 1;
        std::size_t cut = text.size();
        if (columns(text) > room) {
            const std::size_t limit = offset_of_column(text, room);
            cut = text.substr(0, limit + 1).rfind(' ');
            if (cut == std::string_view::npos || cut == 0)
                cut = limit;
        }
        out += lead + std::string(text.substr(0, cut)) + "\n";
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        opening = false;
    }
    return out;
}

}  // namespace

std::string_view inferred_mark(bool unicode)
{
    return unicode ? "≈" : "(inferred)";
}

std::string object_change_text(const Track& track, const Content& content, bool unicode)
{
    return track.name + (track.inferred ? " " + std::string(inferred_mark(unicode)) : "") + ": " + content.text;
}

std::string object_short_name(const Track& track)
{
    const std::string_view name = track.name;
    const auto after = [&](std::string_view prefix) {
        return name.starts_with(prefix) ? std::string(name.substr(prefix.size())) : std::string(name);
    };
    switch (track.kind) {
    case TrackKind::fifo: {
        // A FIFO by its file's name; the folders it was reached through are in the notes' names.
        const std::size_t slash = name.find_last_of('/');
        return std::string(slash == std::string_view::npos || slash + 1 == name.size() ? name : name.substr(slash + 1));
    }
    case TrackKind::queue: return "q " + after("queue ");
    case TrackKind::semaphore: {
        // "semaphore set 0x670020b9 #0": the key does not fit a narrow lane; the number does.
        const std::size_t hash = name.rfind(" #");
        return hash == std::string_view::npos ? after("semaphore set ") : "sem" + std::string(name.substr(hash));
    }
    case TrackKind::signal: return std::string(name.substr(0, name.find(' ')));  // "SIGINT pending in ..."
    case TrackKind::listener: {
        std::string owner = after("socket ");
        if (const std::size_t cut = owner.rfind(" (listening)"); cut != std::string::npos)
            owner.erase(cut);
        return "lsn " + owner;
    }
    case TrackKind::socket: return "sk " + after("socket ");  // "sk to client", "sk 2"
    case TrackKind::pipe: break;
    }
    return track.name;
}

std::string object_short_figure(const Track& track, const Content& content)
{
    if (content.removed)
        return "removed";
    const std::string level = std::to_string(content.level);
    switch (track.kind) {
    case TrackKind::pipe:
    case TrackKind::fifo:
    case TrackKind::socket: return level + " B";
    case TrackKind::queue: return level + " msg";
    case TrackKind::listener: return level + " conn";
    case TrackKind::semaphore:
        // A value no reading or traced call has shown yet has no figure to give.
        return content.text.starts_with("value not") ? "value ?" : "value " + level;
    case TrackKind::signal:
        if (content.level > 0)
            return "pending";
        // What became of it: "delivered", "discarded", "not pending".
        return content.text.substr(0, content.text.find_first_of(",:;("));
    }
    return level + " " + track.unit;
}

std::vector<ObjectLine> object_rows(const Timeline& t, const ChartPlan& plan)
{
    // The row of each event, and the rows that end a drawn lane's wait, by lane and moment.
    constexpr std::size_t no_row = static_cast<std::size_t>(-1);
    std::vector<std::size_t> event_rows(t.events.size(), no_row);
    std::vector<std::tuple<int, Micros, std::size_t>> wait_ends;
    for (std::size_t r = 0; r < plan.marks.size(); ++r) {
        const Mark& mark = plan.marks[r];
        if (mark.source && *mark.source < event_rows.size() && event_rows[*mark.source] == no_row)
            event_rows[*mark.source] = r;
        if (mark.rail == Rail::wait_end)
            wait_ends.emplace_back(mark.lane, mark.at, r);
    }
    std::sort(wait_ends.begin(), wait_ends.end());
    const auto wait_end = [&](int lane, Micros at) {
        const auto found = std::lower_bound(wait_ends.begin(), wait_ends.end(), std::make_tuple(lane, at, std::size_t(0)));
        return found != wait_ends.end() && std::get<0>(*found) == lane && std::get<1>(*found) == at ? std::get<2>(*found)
                                                                                                 : no_row;
    };
    std::vector<ObjectLine> lines;
    for (std::size_t k = 0; k < t.history.tracks.size(); ++k)
        for (std::size_t c = 0; c < t.history.tracks[k].history.size(); ++c) {
            const Content& content = t.history.tracks[k].history[c];
            if (content.assumed || content.event >= t.events.size())
                continue;
            const Event& event = t.events[content.event];
            std::size_t row = 0;
            bool own = false;
            const int lane = drawn_lane(plan, t.processes.lane_of(event.pid));
            if (const std::size_t end = wait_end(lane, event.end());
                end != no_row && t.waited[content.event] && content.at >= event.end()) {
                row = end + 1;
                own = true;
            } else if (event_rows[content.event] != no_row) {
                row = event_rows[content.event] + 1;
                own = true;
            } else {
                const auto after = std::upper_bound(plan.marks.begin(), plan.marks.end(), content.at,
                                                    [](Micros at, const Mark& mark) { return at < mark.at; });
                row = static_cast<std::size_t>(after - plan.marks.begin());
            }
            lines.push_back({row, content.at, own, k, c});
        }
    std::stable_sort(lines.begin(), lines.end(), [](const ObjectLine& a, const ObjectLine& b) {
        return std::tie(a.after, a.at) < std::tie(b.after, b.at);
    });
    // Each object's story only moves forward down the page. A change drawn below a later
    // change of the same object (a read's wait ends on a row below the writer's close that
    // came after it) would seem to undo that later change: it is left out, and the later
    // change's line already shows its effect.
    std::vector<std::size_t> shown(t.history.tracks.size(), 0);  // 1 + the last content shown
    std::erase_if(lines, [&](const ObjectLine& line) {
        if (line.content + 1 <= shown[line.track])
            return true;
        shown[line.track] = line.content + 1;
        return false;
    });
    return lines;
}

std::string render_object_lines(const Timeline& t, int width, bool unicode)
{
    const auto room = static_cast<std::size_t>(std::max(width, 20));
    std::string out;
    for (const Track& track : t.history.tracks)
        if (track.inferred && !track.history.empty())
            out += fold(track.name + ": " + track.note, unicode ? "  ≈ " : "  inferred: ", "      ", room);
    return out.empty() ? out : "\n" + fold("Where the kernel objects' figures are inferred", "", "", room) + out;
}

}  // namespace timeline
