#include "chart_objects.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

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

std::string object_change_text(const Track& track, const Content& content, bool unicode)
{
    return track.name + (track.inferred ? (unicode ? " ≈" : " (inferred)") : "") + ": " + content.text;
}

ObjectRows object_rows(const Timeline& t, const ChartPlan& plan, bool unicode)
{
    ObjectRows rows;
    rows.under.resize(plan.marks.size());
    // The row of each event, and the row that ends each drawn lane's wait at a moment.
    std::map<std::size_t, std::size_t> event_rows;
    std::map<std::pair<int, Micros>, std::size_t> wait_ends;
    for (std::size_t r = 0; r < plan.marks.size(); ++r) {
        const Mark& mark = plan.marks[r];
        if (mark.source)
            event_rows.try_emplace(*mark.source, r);
        if (mark.rail == Rail::wait_end)
            wait_ends.try_emplace({mark.lane, mark.at}, r);
    }
    struct Placed {
        std::size_t row;  // plan.marks.size() for before the first row
        ObjectLine line;
        std::size_t order;
    };
    std::vector<Placed> placed;
    for (const Track& track : t.history.tracks)
        for (const Content& content : track.history) {
            if (content.assumed || content.event >= t.events.size())
                continue;
            const Event& event = t.events[content.event];
            std::size_t row = plan.marks.size();
            bool own = false;
            const int lane = drawn_lane(plan, t.processes.lane_of(event.pid));
            if (const auto end = wait_ends.find({lane, event.end()});
                end != wait_ends.end() && t.waited[content.event] && content.at >= event.end()) {
                row = end->second;
                own = true;
            } else if (const auto found = event_rows.find(content.event); found != event_rows.end()) {
                row = found->second;
                own = true;
            } else {
                const auto after = std::upper_bound(plan.marks.begin(), plan.marks.end(), content.at,
                                                    [](Micros at, const Mark& mark) { return at < mark.at; });
                if (after != plan.marks.begin())
                    row = static_cast<std::size_t>(after - plan.marks.begin()) - 1;
            }
            placed.push_back({row, {content.at, own, object_change_text(track, content, unicode)}, placed.size()});
        }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.row, a.line.at, a.order) < std::tie(b.row, b.line.at, b.order);
    });
    for (Placed& p : placed)
        (p.row < rows.under.size() ? rows.under[p.row] : rows.before).push_back(std::move(p.line));
    return rows;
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
