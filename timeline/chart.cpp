#include "chart.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

namespace timeline {

namespace {

enum class Style { plain, dim, heading, wait, arrow, print, signal, fault };

struct Glyphs {
    std::string_view idle, waiting, stopped, mark, wait_start, wait_end, line, right, left, cross, more, print;
};
constexpr Glyphs box_glyphs{"│", "┃", "┆", "├", "┏", "┗", "─", "▶", "◀", "┼", "…", "»"};
constexpr Glyphs ascii_glyphs{"|", "#", ":", "+", "#", "#", "-", ">", "<", "+", "~", ">"};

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

// Terminal columns of UTF-8 text (every character drawn here takes one).
std::size_t columns(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// At most width columns of text, ending in an ellipsis when it was cut.
std::string clip(std::string_view text, std::size_t width, std::string_view more)
{
    if (columns(text) <= width)
        return std::string(text);
    if (width == 0)
        return {};
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && ++used > width - 1)
            break;
        out += text[i];
    }
    return out + std::string(more);
}

std::string repeat(std::string_view glyph, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += glyph;
    return out;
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

std::string seconds(Micros micros)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f s", static_cast<double>(micros) / 1e6);
    return text.data();
}

bool system_path(std::string_view path)
{
    for (const std::string_view prefix : {"/etc/", "/lib", "/usr/", "/proc/", "/sys/", "/dev/", "/run/", "/var/"})
        if (path.starts_with(prefix))
            return true;
    return false;
}

// Text of an object a descriptor argument names: "myfifo", "pipe", "socket", or "stdin" for
// a standard descriptor that leads to no other traced process.
std::string object_name(const Descriptor& descriptor, bool between_traced)
{
    if (descriptor.fd >= 0 && descriptor.fd <= 2 && !between_traced)
        return std::array{"stdin", "stdout", "stderr"}[static_cast<std::size_t>(descriptor.fd)];
    const std::string label = descriptor.endpoint.label();
    return label.empty() ? std::to_string(descriptor.fd) : label;
}

std::string first_arg(const Event& event)
{
    const auto args = split_args(event.args);
    return args.empty() ? std::string() : std::string(args[0]);
}

// The words after the number of a failed call's result: "ENOENT".
std::string error_name(const Event& event)
{
    const auto space = event.result.find(' ');
    if (space == std::string::npos)
        return event.result;
    const auto end = event.result.find(' ', space + 1);
    return event.result.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
}

std::string open_mode(const Event& event)
{
    for (const std::string_view mode : {"O_WRONLY", "O_RDWR"})
        if (event.args.find(mode) != std::string::npos)
            return " " + std::string(mode);
    return " O_RDONLY";
}

std::string quoted_text(std::string_view args_text)
{
    std::string text = unquote(args_text);
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return "\"" + text + "\"";
}

// What the chart says of an event at its start; between_traced tells whether its descriptor
// leads to another traced process.
std::string describe_event(const Event& event, bool between_traced = true)
{
    switch (event.kind) {
    case Kind::exited:
        return "exit " + std::to_string(event.status);
    case Kind::killed:
        return "killed by " + event.name;
    case Kind::stopped:
        return "stopped by " + event.name;
    case Kind::signal:
        return event.name == "SIGCONT" ? "continued (SIGCONT)" : event.name + " arrives";
    case Kind::call:
        break;
    }
    const auto args = split_args(event.args);
    const auto value = event.return_value();
    const std::string returned = value ? std::to_string(*value) : event.result;
    std::string text = event.name;
    switch (event.family) {
    case Family::open:
        text += " " + parse_descriptor(event.result).endpoint.label() + open_mode(event);
        if (event.failed() && args.size() >= 2)
            text = event.name + " " + unquote(args[event.name == "open" ? 0 : 1]) + open_mode(event);
        break;
    case Family::mknod:
        if (!args.empty())
            text += " " + unquote(args[event.name == "mknod" ? 0 : 1]);
        break;
    case Family::read:
    case Family::write:
        if (!args.empty())
            text += " " + object_name(parse_descriptor(args[0]), between_traced);
        if (value == 0 && event.family == Family::read)
            text += ": end of file";
        else if (value)
            text += " " + returned + " B";
        break;
    case Family::pipe: {
        const auto ends = descriptors_in(event.args);
        if (ends.size() >= 2)
            text += " [" + std::to_string(ends[0].fd) + "," + std::to_string(ends[1].fd) + "]";
        break;
    }
    case Family::dup:
    case Family::fcntl:
        text += " " + std::to_string(parse_descriptor(first_arg(event)).fd) + " -> " + returned;
        break;
    case Family::close:
        text += " " + std::to_string(parse_descriptor(first_arg(event)).fd) + " (" +
                object_name(parse_descriptor(first_arg(event)), between_traced) + ")";
        break;
    case Family::fork:
    case Family::wait:
    case Family::socket:
    case Family::accept:
    case Family::msgget:
    case Family::semget:
        text += " -> " + returned;
        break;
    case Family::exec: {
        const std::string path = args.empty() ? std::string() : unquote(args[0]);
        text += " " + path.substr(path.rfind('/') + 1);
        break;
    }
    case Family::kill:
        for (std::size_t i = 0; i < args.size(); ++i)
            text += (i == 0 ? " " : " ") + std::string(args[i]);
        break;
    case Family::msgsnd:
    case Family::msgrcv: {
        const auto at = event.args.find("mtext=");
        text += " q" + first_arg(event);
        if (at != std::string::npos)
            text += " " + quoted_text(std::string_view(event.args).substr(at + 6));
        break;
    }
    case Family::sleep: {
        const auto at = event.args.find("tv_sec=");
        if (at != std::string::npos)
            text += " " + event.args.substr(at + 7, event.args.find_first_of(",}", at) - at - 7) + " s";
        break;
    }
    case Family::other: {
        // "restart_syscall(<... resuming interrupted clock_nanosleep ...>)"
        const auto at = event.args.find("interrupted ");
        if (at != std::string::npos)
            text = "resumes " + event.args.substr(at + 12, event.args.find(' ', at + 12) - at - 12);
        break;
    }
    case Family::select: {
        const auto watched = descriptors_in(event.args);
        if (!watched.empty())
            text += " " + object_name(watched.front(), true);
        break;
    }
    case Family::timer:
    case Family::sigaction:
    case Family::semctl:
    case Family::msgctl:
        if (!args.empty())
            text += " " + std::string(args[0].substr(0, args[0].find('{')));
        break;
    default:
        break;
    }
    if (event.failed())
        text += " x " + error_name(event);
    return text;
}

struct Mark {
    Micros at = 0;
    int lane = 0;
    std::string text;
    Style style = Style::plain;
    std::string_view rail;          // the glyph on the lane's line at this mark
    std::optional<std::size_t> source;  // the event whose arrows leave from this row
};

class Chart {
public:
    Chart(const Timeline& timeline, const ChartOptions& options)
        : t_(timeline), glyphs_(options.unicode ? box_glyphs : ascii_glyphs),
          colour_(options.colour)
    {
        const std::size_t lanes = std::max<std::size_t>(1, t_.processes.lanes().size());
        const std::size_t width = static_cast<std::size_t>(std::max(80, options.width));
        lane_width_ = std::max<std::size_t>(12, (width - axis_width) / lanes);
        for (const Arrow& arrow : t_.arrows) {
            arrows_from_[arrow.from].push_back(&arrow);
            endpoints_.insert(arrow.from);
            // A child's first step is housekeeping; the arrow to its lane says it began.
            if (arrow.kind != ArrowKind::fork)
                endpoints_.insert(arrow.to);
        }
        find_read_channels();
    }

    std::string render()
    {
        collect_marks();
        std::string out = title();
        for (const Mark& mark : marks_)
            out += row(mark);
        out += arrow_list();
        return out;
    }

private:
    static constexpr std::size_t axis_width = 8;

    const Lane& lane(int index) const { return t_.processes.lanes()[static_cast<std::size_t>(index)]; }

    // An rt_sigaction that sets a handler (or SIG_IGN), not one that only asks or restores.
    static bool installs_handler(const Event& event)
    {
        const auto args = split_args(event.args);
        return args.size() >= 2 && args[1].starts_with("{sa_handler=") && !args[1].starts_with("{sa_handler=SIG_DFL");
    }

    // An open of a file of the lesson (a FIFO, a file in the working directory), not of a
    // library, a locale or a directory.
    static bool lesson_open(const Event& event)
    {
        return event.args.find("O_DIRECTORY") == std::string::npos &&
               !system_path(parse_descriptor(event.result).endpoint.id) && event.args.find("\"/") == std::string::npos;
    }

    void find_read_channels()
    {
        for (const Event& event : t_.events) {
            if (event.kind == Kind::call && event.family == Family::open && lesson_open(event))
                lesson_paths_.insert(parse_descriptor(event.result).endpoint.id);
            if (event.kind == Kind::call && event.family == Family::sigaction && installs_handler(event) &&
                !event.failed() && event.args.find("SIG_IGN") == std::string::npos)
                handled_.insert({t_.processes.tgid_of(event.pid), first_arg(event)});
            if (event.kind != Kind::call || event.failed())
                continue;
            if (event.family == Family::read)
                read_channels_.insert(parse_descriptor(first_arg(event)).endpoint.channel_read());
            else if (event.family == Family::write)
                written_channels_.insert(parse_descriptor(first_arg(event)).endpoint.channel_written());
        }
    }

    // Whether a read's descriptor brings data some traced process wrote, or a write's takes
    // data to one that reads.
    bool between_traced(const Event& event) const
    {
        const Endpoint endpoint = parse_descriptor(first_arg(event)).endpoint;
        if (event.family == Family::read)
            return written_channels_.contains(endpoint.channel_read());
        return read_channels_.contains(endpoint.channel_written());
    }

    // A write to standard output or error that no traced process reads: a line printed.
    bool printed(const Event& event) const
    {
        if (event.kind != Kind::call || event.family != Family::write || event.failed())
            return false;
        const Descriptor to = parse_descriptor(first_arg(event));
        return (to.fd == 1 || to.fd == 2) && !read_channels_.contains(to.endpoint.channel_written());
    }

    // Whether an event is one the lesson is about, rather than the loader's or a utility's
    // housekeeping.
    bool shown(std::size_t index) const
    {
        const Event& event = t_.events[index];
        if (event.kind != Kind::call || endpoints_.contains(index))
            return true;
        const Descriptor first = parse_descriptor(first_arg(event));
        const bool lesson_object = first.endpoint.type == Endpoint::Type::pipe ||
                                   first.endpoint.type == Endpoint::Type::socket ||
                                   lesson_paths_.contains(first.endpoint.id);
        // Once a process became a utility, only its reading and writing of pipes matter, not
        // its housekeeping.
        const Lane& owner = lane(t_.processes.lane_of(event.pid));
        if (!owner.became.empty() && event.start > owner.became_at)
            return first.endpoint.type == Endpoint::Type::pipe &&
                   (event.family == Family::read || event.family == Family::write || event.family == Family::close);
        switch (event.family) {
        case Family::open:
            return lesson_open(event);
        case Family::read:
        case Family::write:
            return lesson_object || event.duration >= waited_from;
        case Family::close:
        case Family::dup:
            return lesson_object;
        case Family::fcntl:
            return lesson_object && event.args.find("F_DUPFD") != std::string::npos;
        case Family::exec:
            return !event.failed();
        case Family::exit:
        case Family::other:
            return event.duration >= waited_from;
        case Family::sigaction:
            return installs_handler(event);
        default:
            return true;
        }
    }

    Style style_of(const Event& event) const
    {
        switch (event.kind) {
        case Kind::signal:
        case Kind::stopped:
            return Style::signal;
        case Kind::killed:
            return Style::fault;
        case Kind::exited:
            return Style::dim;
        case Kind::call:
            break;
        }
        return event.failed() ? Style::fault : Style::plain;
    }

    void collect_marks()
    {
        std::map<std::size_t, std::string> notes;  // "< setitimer" on a target in its own lane
        for (const Arrow& arrow : t_.arrows)
            if (t_.events[arrow.from].pid == t_.events[arrow.to].pid ||
                t_.processes.lane_of(t_.events[arrow.from].pid) == t_.processes.lane_of(t_.events[arrow.to].pid))
                notes[arrow.to] = " " + std::string(glyphs_.left) + " " + t_.events[arrow.from].name;
        for (std::size_t i = 0; i < t_.events.size(); ++i) {
            const Event& event = t_.events[i];
            const int lane = t_.processes.lane_of(event.pid);
            if (printed(event)) {
                const auto args = split_args(event.args);
                const std::string text = args.size() >= 2 ? unquote(args[1]) : std::string();
                std::size_t from = 0;
                while (from < text.size()) {
                    auto end = text.find('\n', from);
                    if (end == std::string::npos)
                        end = text.size();
                    std::string printed_line = text.substr(from, end - from);
                    for (char& c : printed_line)
                        if (static_cast<unsigned char>(c) < 0x20)
                            c = ' ';
                    const bool first = from == 0;
                    marks_.push_back({event.start, lane, std::string(glyphs_.print) + " " + printed_line, Style::print,
                                      glyphs_.mark, first ? std::optional(i) : std::nullopt});
                    from = end + 1;
                }
                continue;
            }
            if (!shown(i))
                continue;
            std::string text = describe_event(event, between_traced(event));
            if (event.kind == Kind::signal && handled_.contains({t_.processes.tgid_of(event.pid), event.name}))
                text = event.name + ": handler runs";
            if (const auto note = notes.find(i); note != notes.end())
                text += note->second;
            const bool waits = event.kind == Kind::call && event.duration >= waited_from &&
                               event.family != Family::exec && event.family != Family::fork;
            // A quick read is drawn when it returned with what it took.
            const Micros at = !waits && matched_at_end(event) ? event.end() : event.start;
            marks_.push_back({at, lane, text, waits ? Style::wait : style_of(event),
                              waits ? glyphs_.wait_start : glyphs_.mark, i});
            if (waits) {
                waits_[lane].emplace_back(event.start, event.end());
                std::string end = (event.resumed ? "waited " : "still waiting after ") + seconds(event.duration);
                if (event.interrupted())
                    end += ", interrupted";
                marks_.push_back({event.end(), lane, end, Style::wait, glyphs_.wait_end, std::nullopt});
            }
            if (event.kind == Kind::stopped)
                stops_[lane].emplace_back(event.start, lane_end_after(i));
        }
        std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    }

    // When a stopped task went on: its SIGCONT or its end.
    Micros lane_end_after(std::size_t stopped) const
    {
        const int pid = t_.events[stopped].pid;
        for (std::size_t i = stopped + 1; i < t_.events.size(); ++i)
            if (t_.events[i].pid == pid && t_.events[i].kind != Kind::stopped)
                return t_.events[i].start;
        return lane(t_.processes.lane_of(pid)).last;
    }

    static bool inside(const std::vector<std::pair<Micros, Micros>>& spans, Micros at)
    {
        return std::any_of(spans.begin(), spans.end(), [&](const auto& span) { return span.first < at && at < span.second; });
    }

    // The line of a lane at a moment: absent, idle, waiting or stopped.
    std::pair<std::string_view, Style> rail(int index, Micros at) const
    {
        const Lane& l = lane(index);
        if (at < l.first || at > l.last)
            return {" ", Style::plain};
        if (const auto found = waits_.find(index); found != waits_.end() && inside(found->second, at))
            return {glyphs_.waiting, Style::wait};
        if (const auto found = stops_.find(index); found != stops_.end() && inside(found->second, at))
            return {glyphs_.stopped, Style::signal};
        return {glyphs_.idle, Style::dim};
    }

    std::string title() const
    {
        std::string names;
        for (const Lane& l : t_.processes.lanes())
            if (l.parent == 0)
                names += (names.empty() ? "" : ", ") + l.title();
        Line heading(colour_);
        heading.add("Timeline of " + names, Style::heading);
        Line legend(colour_);
        legend.add("time in seconds runs down; " + std::string(glyphs_.waiting) + " a call waiting; " +
                   std::string(glyphs_.line) + std::string(glyphs_.right) + " who released whom", Style::dim);
        Line names_row(colour_), roles_row(colour_), rule(colour_);
        names_row.add("  time");
        roles_row.add("");
        rule.add(repeat(glyphs_.line, axis_width), Style::dim);
        for (std::size_t i = 0; i < t_.processes.lanes().size(); ++i) {
            const Lane& l = t_.processes.lanes()[i];
            const std::size_t column = axis_width + i * lane_width_;
            names_row.pad_to(column);
            names_row.add(glyphs_.idle, Style::dim);
            names_row.add(" " + clip(l.title(), lane_width_ - 3, glyphs_.more), Style::heading);
            roles_row.pad_to(column);
            roles_row.add(glyphs_.idle, Style::dim);
            roles_row.add(" " + clip((l.role.empty() ? "" : l.role + " ") + std::to_string(l.pid), lane_width_ - 3, glyphs_.more));
            rule.add(std::string(glyphs_.cross) + repeat(glyphs_.line, lane_width_ - 1), Style::dim);
        }
        return heading.finish() + legend.finish() + names_row.finish() + roles_row.finish() + rule.finish();
    }

    std::string row(const Mark& mark)
    {
        std::string out;
        std::vector<const Arrow*> leaving;
        if (mark.source)
            if (const auto found = arrows_from_.find(*mark.source); found != arrows_from_.end())
                for (const Arrow* arrow : found->second)
                    if (t_.processes.lane_of(t_.events[arrow->to].pid) != mark.lane)
                        leaving.push_back(arrow);
        out += draw(mark, leaving.empty() ? -1 : t_.processes.lane_of(t_.events[leaving[0]->to].pid), true);
        for (std::size_t i = 1; i < leaving.size(); ++i)
            out += draw(mark, t_.processes.lane_of(t_.events[leaving[i]->to].pid), false);
        return out;
    }

    // One row: the time, then every lane's line, the mark's text in its lane and, when
    // target >= 0, an arrow from the mark's lane to the target lane.
    std::string draw(const Mark& mark, int target, bool with_text)
    {
        Line line(colour_);
        std::array<char, 32> time{};
        std::snprintf(time.data(), time.size(), "%7.3f ", static_cast<double>(mark.at - origin()) / 1e6);
        line.add(with_text ? time.data() : "", Style::dim);
        const int lanes = static_cast<int>(t_.processes.lanes().size());
        const int low = target < 0 ? mark.lane : std::min(mark.lane, target);
        const int high = target < 0 ? mark.lane : std::max(mark.lane, target);
        for (int i = 0; i < lanes; ++i) {
            const std::size_t column = axis_width + static_cast<std::size_t>(i) * lane_width_;
            const std::size_t next = column + lane_width_;
            line.pad_to(column);
            auto [glyph, style] = rail(i, mark.at);
            if (i == mark.lane) {
                line.add(with_text ? mark.rail : glyph, with_text ? mark.style : style);
                if (with_text) {
                    const std::size_t room = lane_width_ - (target > mark.lane ? 5 : 3);
                    line.add(" " + clip(mark.text, room, glyphs_.more), mark.style);
                }
                if (target > mark.lane) {
                    line.add(" ");
                    const std::size_t head = target == i + 1 ? 1 : 0;
                    line.add(repeat(glyphs_.line, next > line.used() + head ? next - line.used() - head : 0), Style::arrow);
                    if (target == i + 1)
                        line.add(glyphs_.right, Style::arrow);
                }
            } else if (target >= 0 && i == target && target < mark.lane) {
                line.add(glyph, style);
                line.add(std::string(glyphs_.left) + repeat(glyphs_.line, lane_width_ - 2), Style::arrow);
            } else if (target >= 0 && i > low && i < high) {
                const bool head = target > mark.lane && i == target - 1;
                line.add(repeat(glyphs_.line, lane_width_ - (head ? 1 : 0)), Style::arrow);
                if (head)
                    line.add(glyphs_.right, Style::arrow);
            } else {
                line.add(glyph, style);
            }
        }
        return line.finish();
    }

    Micros origin() const { return t_.events.empty() ? 0 : t_.events.front().start; }

    // "fifo_writer"; "pipeline_dirs ls" where several lanes run one program.
    std::string lane_name(const Event& event) const
    {
        const int index = t_.processes.lane_of(event.pid);
        if (index < 0)
            return std::to_string(event.pid);
        const Lane& l = lane(index);
        const auto& lanes = t_.processes.lanes();
        const bool shared = std::count_if(lanes.begin(), lanes.end(), [&](const Lane& other) {
                                return other.title() == l.title();
                            }) > 1;
        return shared && !l.role.empty() ? l.title() + " " + l.role : l.title();
    }

    std::string arrow_list() const
    {
        if (t_.arrows.empty())
            return {};
        const std::size_t width = axis_width + lane_width_ * t_.processes.lanes().size();
        std::string out = "\n";
        Line heading(colour_);
        heading.add("Who released whom", Style::heading);
        out += heading.finish();
        for (const Arrow& arrow : t_.arrows) {
            const Event& from = t_.events[arrow.from];
            const Event& to = t_.events[arrow.to];
            std::array<char, 32> time{};
            std::snprintf(time.data(), time.size(), "%7.3f ", static_cast<double>(from.start - origin()) / 1e6);
            const auto short_name = [](const Event& event) {
                return event.kind == Kind::call ? event.name : describe_event(event);
            };
            std::string text = lane_name(from) + " " + short_name(from) + " " + std::string(glyphs_.line) +
                               std::string(glyphs_.right) + " " + lane_name(to);
            if (arrow.kind != ArrowKind::fork)
                text += " " + short_name(to);
            text += ": " + std::string(describe(arrow.kind));
            // Long sentences go on over further lines, indented.
            const std::size_t room = width - axis_width;
            std::string_view rest = text;
            bool first = true;
            while (!rest.empty()) {
                const std::size_t indent = first ? 0 : 2;
                std::size_t cut = rest.size();
                if (columns(rest) > room - indent) {
                    cut = rest.rfind(' ', room - indent);
                    if (cut == std::string_view::npos || cut == 0)
                        cut = room - indent;
                }
                Line line(colour_);
                line.add(first ? std::string_view(time.data()) : std::string_view("        "), Style::dim);
                line.add(std::string(indent, ' ') + std::string(rest.substr(0, cut)), Style::arrow);
                out += line.finish();
                rest.remove_prefix(std::min(rest.size(), cut));
                while (!rest.empty() && rest.front() == ' ')
                    rest.remove_prefix(1);
                first = false;
            }
        }
        return out;
    }

    const Timeline& t_;
    const Glyphs& glyphs_;
    bool colour_;
    std::size_t lane_width_ = 0;
    std::map<std::size_t, std::vector<const Arrow*>> arrows_from_;
    std::unordered_set<std::size_t> endpoints_;
    std::unordered_set<std::string> read_channels_, written_channels_;
    std::unordered_set<std::string> lesson_paths_;
    std::set<std::pair<int, std::string>> handled_;  // (process, signal) with a handler set  // files opened by the lesson's own calls
    std::vector<Mark> marks_;
    std::map<int, std::vector<std::pair<Micros, Micros>>> waits_;
    std::map<int, std::vector<std::pair<Micros, Micros>>> stops_;
};

}  // namespace

std::string render_chart(const Timeline& timeline, const ChartOptions& options)
{
    return Chart(timeline, options).render();
}

}  // namespace timeline
