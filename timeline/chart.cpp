#include "chart.hpp"

#include "chart_marks.hpp"
#include "chart_objects.hpp"
#include "chart_words.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <unordered_map>

namespace timeline {

namespace {

struct Glyphs {
    std::string_view idle, waiting, stopped, mark, wait_start, wait_end, line, handed, right, left, cross, more, print;
};
constexpr Glyphs box_glyphs{"│", "┃", "┆", "├", "┏", "┗", "─", "┄", "▶", "◀", "┼", "…", "»"};
constexpr Glyphs ascii_glyphs{"|", "#", ":", "+", "#", "#", "-", ".", ">", "<", "+", "~", ">"};

constexpr std::size_t axis_width = 8;
constexpr std::size_t min_lane_width = 12;
// A row's text too long for its lane goes on over at most this many rows.
constexpr std::size_t max_text_rows = 3;
// The objects are drawn as lanes of their own only where every process lane keeps at least
// this width beside them: room for a row's usual words ("SIGINT from pid 8181, not traced:
// ignored, seen only by strace") on one line. Narrower, the words would wrap over row after
// row, and a line under the row reads better. So 80 columns keep the lines, 160 columns
// draw two processes and their objects side by side.
constexpr std::size_t usual_lane_width = 60;
// An object's lane: its rail, a space and a short figure ("1122 B", "delivered").
constexpr std::size_t object_lane_width = 14;

std::string_view colour_code(Style style)
{
    switch (style) {
    case Style::dim: return "\033[2m";
    case Style::heading: return "\033[1m";
    case Style::wait: return "\033[33m";
    case Style::arrow: return "\033[36m";
    case Style::print: return "\033[32m";
    case Style::signal: return "\033[35m";
    case Style::fault: return "\033[31m";
    case Style::plain: break;
    }
    return {};
}

// Terminal columns of UTF-8 text (the text is printable: every character takes one).
std::size_t columns(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte offset where the column-th character of text starts.
std::size_t offset_of_column(std::string_view text, std::size_t column)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && used++ == column)
            return i;
    }
    return text.size();
}

// At most width columns of text, ending in an ellipsis when it was cut.
std::string clip(std::string_view text, std::size_t width, std::string_view more)
{
    if (columns(text) <= width)
        return std::string(text);
    if (width == 0)
        return {};
    return std::string(text.substr(0, offset_of_column(text, width - 1))) + std::string(more);
}

// Text over rows: at most first columns on the first, rest on each further one, broken at
// spaces (within a word that has none), and clipped on the last of at most max_rows.
std::vector<std::string> wrap(std::string_view text, std::size_t first, std::size_t rest, std::size_t max_rows,
                              std::string_view more)
{
    std::vector<std::string> rows;
    for (;;) {
        const std::size_t room = rows.empty() ? first : rest;
        if (columns(text) <= room || rows.size() + 1 >= max_rows) {
            rows.push_back(clip(text, room, more));
            return rows;
        }
        const std::size_t limit = offset_of_column(text, room);
        std::size_t cut = text.substr(0, limit + 1).rfind(' ');
        if (cut == std::string_view::npos || cut == 0)
            cut = limit;
        rows.emplace_back(text.substr(0, cut));
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        if (text.empty())
            return rows;
    }
}

std::string repeat(std::string_view glyph, std::size_t count)
{
    std::string out;
    out.reserve(glyph.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += glyph;
    return out;
}

// The time column: seven characters whatever the time.
std::string time_column(Micros micros)
{
    const double seconds = static_cast<double>(micros) / 1e6;
    std::array<char, 48> text{};
    // The bounds leave room for rounding up: 999.9996 would print as 1000.000.
    std::snprintf(text.data(), text.size(), seconds < 999.9995 ? "%7.3f " : seconds < 9'999'999.5 ? "%7.0f " : "%7.1e ",
                  seconds);
    return text.data();
}

// One line of the chart, with its colours and a count of the columns used.
class Line {
public:
    explicit Line(bool colour) : colour_(colour) {}
    void add(std::string_view text, Style style = Style::plain)
    {
        if (text.empty())
            return;
        const auto code = colour_ ? colour_code(style) : std::string_view();
        text_ += code;
        text_ += text;
        if (!code.empty())
            text_ += "\033[0m";
        used_ += columns(text);
    }
    void pad_to(std::size_t column)
    {
        if (used_ < column)
            add(std::string(column - used_, ' '));
    }
    std::size_t used() const { return used_; }
    std::string finish()
    {
        while (!text_.empty() && text_.back() == ' ')
            text_.pop_back();
        return text_ + "\n";
    }

private:
    bool colour_;
    std::string text_;
    std::size_t used_ = 0;
};

// Where each drawn lane stands as the rows go down: absent, idle, waiting or stopped. The
// rows come in time order, so each lane keeps a cursor into its periods.
class Rails {
public:
    explicit Rails(const ChartPlan& plan) : plan_(plan), wait_at_(plan.drawn(), 0), stop_at_(plan.drawn(), 0) {}

    enum class State { absent, idle, waiting, stopped };
    State at(std::size_t lane, Micros when)
    {
        if (when < plan_.first[lane] || when > plan_.last[lane])
            return State::absent;
        if (inside(plan_.waits[lane], wait_at_[lane], when))
            return State::waiting;
        if (inside(plan_.stops[lane], stop_at_[lane], when))
            return State::stopped;
        return State::idle;
    }

private:
    static bool inside(const std::vector<Period>& periods, std::size_t& cursor, Micros when)
    {
        while (cursor < periods.size() && periods[cursor].to <= when)
            ++cursor;
        for (std::size_t k = cursor; k < periods.size() && periods[k].from < when; ++k)
            if (when < periods[k].to)
                return true;
        return false;
    }

    const ChartPlan& plan_;
    std::vector<std::size_t> wait_at_, stop_at_;
};

class Drawing {
public:
    Drawing(const Timeline& t, const ChartOptions& options)
        : t_(t), glyphs_(options.unicode ? box_glyphs : ascii_glyphs), colour_(options.colour),
          width_(static_cast<std::size_t>(std::clamp(options.width, min_chart_width, max_chart_width))),
          origins_(words::outside_origins(t, options.keyboard)),
          plan_(plan_chart(t, (width_ - axis_width) / min_lane_width, glyphs_.print, origins_)), rails_(plan_)
    {
        objects_ = object_rows(t_, plan_);
        // The objects that have a change to show, each with a lane where they all fit.
        std::vector<bool> shown(t_.history.tracks.size(), false);
        for (const ObjectLine& object : objects_)
            shown[object.track] = true;
        object_lane_.assign(shown.size(), no_lane);
        std::size_t count = 0;
        for (std::size_t k = 0; k < shown.size(); ++k)
            if (shown[k])
                object_lane_[k] = count++;
        const std::size_t drawn = std::max<std::size_t>(1, plan_.drawn());
        if (count > 0 && axis_width + drawn * usual_lane_width + count * object_lane_width <= width_) {
            object_tracks_.resize(count);
            for (std::size_t k = 0; k < shown.size(); ++k)
                if (shown[k])
                    object_tracks_[object_lane_[k]] = k;
            changes_left_.assign(count, 0);
            started_.assign(count, false);
            for (const ObjectLine& object : objects_)
                ++changes_left_[object_lane_[object.track]];
        }
        lane_width_ = (width_ - axis_width - object_tracks_.size() * object_lane_width) / drawn;
        for (std::size_t a = 0; a < t_.arrows.size(); ++a)
            arrows_from_[t_.arrows[a].from].push_back(a);
        for (const Lane& l : t_.processes.lanes())
            ++titles_[l.title()];
    }

    // Writes the chart as it goes: a long trace's chart is never held whole.
    void render(std::ostream& out)
    {
        out << title();
        // What the objects a row changed held then: in their lanes on the row's first line,
        // or in lines under it. A change no row shows (before the first, or without a row of
        // its own) gets a line of its own with its time.
        std::size_t next = 0;
        for (; next < objects_.size() && objects_[next].after == 0; ++next)
            out << object_line(objects_[next], objects_[next].at);
        for (std::size_t r = 0; r < plan_.marks.size(); ++r) {
            std::size_t end = next;
            while (end < objects_.size() && objects_[end].after == r + 1)
                ++end;
            if (object_lanes()) {
                cells_.assign(object_tracks_.size(), no_change);
                for (std::size_t k = next; k < end; ++k)
                    if (objects_[k].own_row) {
                        // Two changes of one object on one row: the row shows where it ended.
                        auto& cell = cells_[object_lane_[objects_[k].track]];
                        if (cell != no_change)
                            --changes_left_[object_lane_[objects_[k].track]];
                        cell = k;
                    }
            }
            out << row(plan_.marks[r]);
            for (; next < end; ++next)
                if (!object_lanes() || !objects_[next].own_row)
                    out << object_line(objects_[next], plan_.marks[r].at);
        }
        arrow_list(out);
    }

private:
    int drawn_of(int pid) const { return drawn_lane(plan_, t_.processes.lane_of(pid)); }

    std::string_view rail_glyph(Rail rail) const
    {
        switch (rail) {
        case Rail::wait_start: return glyphs_.wait_start;
        case Rail::wait_end: return glyphs_.wait_end;
        case Rail::within_wait: return glyphs_.waiting;
        case Rail::mark:
        case Rail::print: break;
        }
        return glyphs_.mark;
    }

    std::pair<std::string_view, Style> rail(std::size_t lane, Micros at)
    {
        switch (rails_.at(lane, at)) {
        case Rails::State::absent: return {" ", Style::plain};
        case Rails::State::waiting: return {glyphs_.waiting, Style::wait};
        case Rails::State::stopped: return {glyphs_.stopped, Style::signal};
        case Rails::State::idle: break;
        }
        return {glyphs_.idle, Style::dim};
    }

    std::string title() const
    {
        std::string names;
        for (const Lane& l : t_.processes.lanes())
            if (l.parent == 0)
                names += (names.empty() ? "" : ", ") + printable(l.title());
        Line heading(colour_);
        heading.add(clip("Timeline of " + names, width_, glyphs_.more), Style::heading);
        Line legend(colour_);
        legend.add(clip("time in s runs down; " + std::string(glyphs_.waiting) + " a call waiting; " +
                            std::string(glyphs_.line) + std::string(glyphs_.right) + " who released whom; " +
                            std::string(glyphs_.handed) + std::string(glyphs_.right) + " handed over",
                        width_, glyphs_.more),
                   Style::dim);
        Line names_row(colour_), roles_row(colour_), rule(colour_);
        names_row.add("  time");
        roles_row.add("");
        rule.add(repeat(glyphs_.line, axis_width), Style::dim);
        for (std::size_t i = 0; i < plan_.drawn(); ++i) {
            const bool fold = i >= plan_.shown_lanes.size();
            std::string name, role;
            if (fold) {
                name = "+" + std::to_string(plan_.folded) + " more";
                role = "processes";
            } else {
                const Lane& l = t_.processes.lanes()[static_cast<std::size_t>(plan_.shown_lanes[i])];
                name = printable(l.title());
                // The pid whole: what does not fit is cut from the role.
                const std::string pid = std::to_string(os_pid(l.pid));
                const std::size_t room = lane_width_ - 3;
                if (!l.role.empty() && room > pid.size() + 2)
                    role = clip(printable(l.role), room - pid.size() - 1, glyphs_.more) + " ";
                role += pid;
            }
            const std::size_t column = axis_width + i * lane_width_;
            names_row.pad_to(column);
            names_row.add(glyphs_.idle, Style::dim);
            names_row.add(" " + clip(name, lane_width_ - 3, glyphs_.more), Style::heading);
            roles_row.pad_to(column);
            roles_row.add(glyphs_.idle, Style::dim);
            roles_row.add(" " + clip(role, lane_width_ - 3, glyphs_.more));
            rule.add(std::string(glyphs_.cross) + repeat(glyphs_.line, lane_width_ - 1), Style::dim);
        }
        for (std::size_t j = 0; j < object_tracks_.size(); ++j) {
            const Track& track = t_.history.tracks[object_tracks_[j]];
            const std::size_t column = object_column(j);
            names_row.pad_to(column);
            names_row.add(glyphs_.idle, Style::dim);
            names_row.add(" " + clip(printable(object_short_name(track)), object_lane_width - 2, glyphs_.more), Style::heading);
            roles_row.pad_to(column);
            roles_row.add(glyphs_.idle, Style::dim);
            if (track.inferred)
                roles_row.add(" " + std::string(inferred_mark(unicode())), Style::dim);
            rule.add(std::string(glyphs_.cross) + repeat(glyphs_.line, object_lane_width - 1), Style::dim);
        }
        std::string out = heading.finish() + legend.finish() + names_row.finish() + roles_row.finish() + rule.finish();
        return out;
    }

    std::string row(const Mark& mark)
    {
        std::vector<const Arrow*> leaving;
        if (mark.source)
            if (const auto found = arrows_from_.find(*mark.source); found != arrows_from_.end())
                for (const std::size_t a : found->second)
                    if (drawn_of(t_.events[t_.arrows[a].to].pid) != mark.lane)
                        leaving.push_back(&t_.arrows[a]);
        const auto target = [&](const Arrow* a) { return drawn_of(t_.events[a->to].pid); };
        const int first_target = leaving.empty() ? -1 : target(leaving[0]);
        // An arrow leaving to the right takes two columns of the text's room.
        const std::size_t room = lane_width_ - 3;
        const std::size_t first_room = room - (first_target > mark.lane ? 2 : 0);
        const std::vector<std::string> pieces = mark.wrap ? wrap(mark.text, first_room, room, max_text_rows, glyphs_.more)
                                                          : std::vector{clip(mark.text, first_room, glyphs_.more)};
        std::string out = draw(mark, pieces[0], leaving.empty() ? nullptr : leaving[0], first_target, Part::first);
        for (std::size_t k = 1; k < pieces.size(); ++k)
            out += draw(mark, pieces[k], nullptr, -1, Part::more_text);
        for (std::size_t i = 1; i < leaving.size(); ++i)
            out += draw(mark, {}, leaving[i], target(leaving[i]), Part::more_arrows);
        return out;
    }

    // Which of a mark's rows: its first (with the time), one that goes on with its text, or
    // one that draws a further arrow.
    enum class Part { first, more_text, more_arrows };

    // One row: the time, then every lane's line, text in the mark's lane and, when
    // target >= 0, an arrow from the mark's lane to the target lane.
    std::string draw(const Mark& mark, std::string_view text, const Arrow* arrow, int target, Part part)
    {
        Line line(colour_);
        const std::string time = time_column(mark.at - origin());
        line.add(part == Part::first ? std::string_view(time) : std::string_view(), Style::dim);
        const std::string_view stroke =
            arrow != nullptr && arrow->relation == Relation::handover ? glyphs_.handed : glyphs_.line;
        const int lanes = static_cast<int>(plan_.drawn());
        const int low = target < 0 ? mark.lane : std::min(mark.lane, target);
        const int high = target < 0 ? mark.lane : std::max(mark.lane, target);
        for (int i = 0; i < lanes; ++i) {
            const std::size_t column = axis_width + static_cast<std::size_t>(i) * lane_width_;
            const std::size_t next = column + lane_width_;
            line.pad_to(column);
            auto [glyph, style] = rail(static_cast<std::size_t>(i), mark.at);
            if (i == mark.lane) {
                if (part == Part::first)
                    line.add(rail_glyph(mark.rail), mark.style);
                else if (part == Part::more_text && (mark.rail == Rail::wait_start || mark.rail == Rail::within_wait))
                    line.add(glyphs_.waiting, Style::wait);  // the text goes on beside the wait's bar
                else
                    line.add(glyph, style);
                if (!text.empty())
                    line.add(" " + std::string(text), mark.style);
                if (target > mark.lane) {
                    line.add(" ");
                    const std::size_t head = target == i + 1 ? 1 : 0;
                    line.add(repeat(stroke, next > line.used() + head ? next - line.used() - head : 0), Style::arrow);
                    if (target == i + 1)
                        line.add(glyphs_.right, Style::arrow);
                }
            } else if (target >= 0 && i == target && target < mark.lane) {
                line.add(glyph, style);
                line.add(std::string(glyphs_.left) + repeat(stroke, lane_width_ - 2), Style::arrow);
            } else if (target >= 0 && i > low && i < high) {
                const bool head = target > mark.lane && i == target - 1;
                line.add(repeat(stroke, lane_width_ - (head ? 1 : 0)), Style::arrow);
                if (head)
                    line.add(glyphs_.right, Style::arrow);
            } else {
                line.add(glyph, style);
            }
        }
        add_objects(line, part == Part::first);
        return line.finish();
    }

    bool unicode() const { return glyphs_.idle != ascii_glyphs.idle; }
    bool object_lanes() const { return !object_tracks_.empty(); }
    std::size_t object_column(std::size_t j) const
    {
        return axis_width + plan_.drawn() * lane_width_ + j * object_lane_width;
    }

    // The object lanes of a line: on a row's first line the figure of each object the row
    // changed; elsewhere a quiet rail from an object's first change shown to its last.
    void add_objects(Line& line, bool first)
    {
        for (std::size_t j = 0; j < object_tracks_.size(); ++j) {
            const std::size_t change = first && j < cells_.size() ? cells_[j] : no_change;
            line.pad_to(object_column(j));
            if (change != no_change) {
                const ObjectLine& object = objects_[change];
                const Track& track = t_.history.tracks[object.track];
                line.add(glyphs_.mark, Style::dim);
                line.add(" " + clip(object_short_figure(track, track.history[object.content]), object_lane_width - 2,
                                    glyphs_.more));
                started_[j] = true;
                --changes_left_[j];
            } else if (started_[j] && changes_left_[j] > 0) {
                line.add(glyphs_.idle, Style::dim);
            }
        }
    }

    Micros origin() const { return t_.events.empty() ? 0 : t_.events.front().start; }

    // Under the row drawn at row_at, after the first lane's line as it stands there; with its
    // time where it is not its own event's row.
    std::string object_line(const ObjectLine& object, Micros row_at)
    {
        if (object_lanes())
            return object_row(object, row_at);
        Line line(colour_);
        line.add(object.own_row ? std::string(axis_width, ' ') : time_column(object.at - origin()), Style::dim);
        const auto [glyph, style] = rail(0, row_at);
        line.add(glyph, style);
        const Track& track = t_.history.tracks[object.track];
        const std::string text = object_change_text(track, track.history[object.content], glyphs_.idle != ascii_glyphs.idle);
        line.add(" " + clip(text, width_ - axis_width - 2, glyphs_.more), Style::dim);
        return line.finish();
    }

    // A row of its own for a change no row of the chart shows: its time, every process lane's
    // line as it stands there, and the figure in the object's lane.
    std::string object_row(const ObjectLine& object, Micros row_at)
    {
        Line line(colour_);
        line.add(time_column(object.at - origin()), Style::dim);
        for (std::size_t i = 0; i < plan_.drawn(); ++i) {
            line.pad_to(axis_width + i * lane_width_);
            const auto [glyph, style] = rail(i, row_at);
            line.add(glyph, style);
        }
        cells_.assign(object_tracks_.size(), no_change);
        const std::size_t index = static_cast<std::size_t>(&object - objects_.data());
        cells_[object_lane_[object.track]] = index;
        add_objects(line, true);
        cells_.clear();
        return line.finish();
    }

    // A lane as the list of arrows names it, with its pid so that two lanes of one program
    // are told apart: "fifo_writer 8841"; "pipeline_dirs ls 8842" where several lanes run
    // one program.
    std::string lane_name(const Event& event) const
    {
        const int index = t_.processes.lane_of(event.pid);
        if (index < 0)
            return std::to_string(os_pid(event.pid));
        const Lane& l = t_.processes.lanes()[static_cast<std::size_t>(index)];
        const auto count = titles_.find(l.title());
        const bool shared = count != titles_.end() && count->second > 1;
        return printable(shared && !l.role.empty() ? l.title() + " " + l.role : l.title()) + " " +
               std::to_string(os_pid(event.pid));
    }

    // The arrows as sentences: who released whom (wake-ups, deliveries, births, and what
    // came from outside the traced processes), then what was handed over without a wait.
    void arrow_list(std::ostream& out) const
    {
        if (!t_.arrows.empty() || !plan_.outside.empty()) {
            out << "\n" << heading("Who released whom");
            bool any = false;
            auto outside = plan_.outside.begin();
            const auto release_outside_until = [&](Micros at) {
                for (; outside != plan_.outside.end() && outside->at <= at; ++outside) {
                    out << outside_lines(*outside);
                    any = true;
                }
            };
            for (const Arrow& arrow : t_.arrows)
                if (arrow.relation != Relation::handover) {
                    release_outside_until(t_.events[arrow.from].start - 1);
                    out << sentence_lines(arrow);
                    any = true;
                }
            release_outside_until(max_micros);
            if (!any)
                out << folded(std::string(), "no call waited for another process", Style::dim);
        }
        bool handed = false;
        for (const Arrow& arrow : t_.arrows) {
            if (arrow.relation != Relation::handover)
                continue;
            if (!handed)
                out << "\n" << heading("Handed over through the kernel, taken without waiting");
            handed = true;
            out << sentence_lines(arrow);
        }
        if (!t_.events.empty())
            out << "\n"
                << note("Tracing stretches every call it records (a pipe's round trip takes about ten times "
                        "longer under strace); ipc_costs measures the untraced costs.");
    }

    std::string heading(const std::string& text) const
    {
        Line line(colour_);
        line.add(clip(text, width_, glyphs_.more), Style::heading);
        return line.finish();
    }

    // A paragraph folded at spaces within the width.
    std::string note(const std::string& text) const { return folded(std::string(), text, Style::dim); }

    std::string sentence_lines(const Arrow& arrow) const
    {
        const Event& from = t_.events[arrow.from];
        const Event& to = t_.events[arrow.to];
        const auto short_name = [&](const Event& event) {
            return event.kind == Kind::call ? printable(event.name()) : words::describe(t_, event);
        };
        std::string text = lane_name(from) + " " + short_name(from) + " " + std::string(glyphs_.line) +
                           std::string(glyphs_.right) + " " + lane_name(to);
        if (arrow.kind != ArrowKind::fork)
            text += " " + short_name(to);
        text += ": " + words::sentence(t_, arrow);
        return folded(time_column(from.start - origin()), text, Style::arrow);
    }

    // A release from outside, pointing back at where it came from: "fifo_writer 8841 read
    // stdin 6 B <- you typed "hello\n"", "catch_int 8840 <- SIGINT (Ctrl-C): handler runs".
    std::string outside_lines(const OutsideRelease& release) const
    {
        const Event& event = t_.events[release.event];
        const std::string text = lane_name(event) + (release.call.empty() ? "" : " " + release.call) + " " +
                                 std::string(glyphs_.left) + std::string(glyphs_.line) + " " + release.said;
        return folded(time_column(release.at - origin()), text, Style::arrow);
    }

    // Text after a time column, going on over further lines, indented, within the width.
    std::string folded(const std::string& time, const std::string& text, Style style) const
    {
        std::string out;
        const std::size_t room = width_ - axis_width;
        std::string_view rest = text;
        bool first = true;
        while (!rest.empty()) {
            const std::size_t indent = first ? 0 : 2;
            const std::size_t fits = room - indent;
            std::size_t cut = rest.size();
            if (columns(rest) > fits) {
                const std::size_t limit = offset_of_column(rest, fits);
                cut = rest.substr(0, limit + 1).rfind(' ');
                if (cut == std::string_view::npos || cut == 0)
                    cut = limit;
            }
            Line line(colour_);
            line.add(first && !time.empty() ? std::string_view(time) : std::string_view("        "), Style::dim);
            line.add(std::string(indent, ' ') + std::string(rest.substr(0, cut)), style);
            out += line.finish();
            rest.remove_prefix(std::min(rest.size(), cut));
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            first = false;
        }
        return out;
    }

    const Timeline& t_;
    const Glyphs& glyphs_;
    bool colour_;
    std::size_t width_;
    std::vector<words::Origin> origins_;  // by event
    ChartPlan plan_;
    Rails rails_;
    std::size_t lane_width_ = 0;
    static constexpr std::size_t no_lane = static_cast<std::size_t>(-1);
    std::vector<ObjectLine> objects_;          // every change of an object shown, by row
    std::vector<std::size_t> object_lane_;     // by track: its lane, or no_lane
    std::vector<std::size_t> object_tracks_;   // by object lane: its track; empty when the lines are drawn
    std::vector<std::size_t> changes_left_;    // by object lane: changes still to draw
    std::vector<bool> started_;                // by object lane: its first change is drawn
    static constexpr std::size_t no_change = static_cast<std::size_t>(-1);
    std::vector<std::size_t> cells_;  // by object lane: the change on the row being drawn, or no_change
    std::unordered_map<std::size_t, std::vector<std::size_t>> arrows_from_;
    std::unordered_map<std::string, std::size_t> titles_;
};

}  // namespace

void write_chart(const Timeline& timeline, const ChartOptions& options, std::ostream& out)
{
    Drawing(timeline, options).render(out);
}

std::string render_chart(const Timeline& timeline, const ChartOptions& options)
{
    std::ostringstream out;
    write_chart(timeline, options, out);
    return std::move(out).str();
}

}  // namespace timeline
