#include "trace_parser.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace timeline {

namespace {

constexpr std::string_view unfinished_mark = " <unfinished ...>";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_spaces(std::string_view& text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
}

// Reads a leading integer and the spaces after it.
bool take_int(std::string_view& text, int& value)
{
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(parsed.ptr - text.data()));
    return true;
}

// "1797549852.657904" (or with fewer or more decimals) as microseconds.
bool take_seconds(std::string_view& text, Micros& micros)
{
    std::size_t i = 0;
    Micros whole = 0;
    while (i < text.size() && is_digit(text[i]))
        whole = whole * 10 + (text[i++] - '0');
    if (i == 0 || i >= text.size() || text[i] != '.')
        return false;
    ++i;
    Micros fraction = 0;
    int places = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++places)
        if (places < 6)
            fraction = fraction * 10 + (text[i] - '0');
    if (places == 0)
        return false;
    for (int p = std::min(places, 6); p < 6; ++p)
        fraction *= 10;
    micros = whole * 1'000'000 + fraction;
    text.remove_prefix(i);
    return true;
}

// Position of the parenthesis that closes the call's argument list, which opened just
// before text; npos when the line ends first.
std::size_t closing_parenthesis(std::string_view text)
{
    int depth = 1;
    return scan_unquoted(text, [&](std::size_t, char c) {
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            return --depth == 0;
        return false;
    });
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '?';
}

// What a report line holds between its marks: "--- X ---" and "+++ X +++" give X.
std::optional<std::string_view> between_marks(std::string_view text, std::string_view mark)
{
    const std::string opening = std::string(mark) + " ", closing = " " + std::string(mark);
    if (!text.starts_with(opening) || !text.ends_with(closing) || text.size() < opening.size() + closing.size())
        return std::nullopt;
    return text.substr(opening.size(), text.size() - opening.size() - closing.size());
}

// "--- SIGINT {si_signo=SIGINT, ...} ---" and "--- stopped by SIGSTOP ---".
bool read_signal(std::string_view line, Event& event)
{
    const auto inside = between_marks(line, "---");
    if (!inside)
        return false;
    std::string_view text = *inside;
    if (text.starts_with("stopped by ")) {
        event.kind = Kind::stopped;
        event.name = std::string(text.substr(11));
        return true;
    }
    event.kind = Kind::signal;
    const auto brace = text.find(" {");
    event.name = std::string(text.substr(0, brace));
    if (brace != std::string_view::npos && text.ends_with("}"))
        event.args = std::string(text.substr(brace + 2, text.size() - brace - 3));
    return !event.name.empty();
}

// "+++ exited with 0 +++" and "+++ killed by SIGPIPE (core dumped) +++".
bool read_exit(std::string_view line, Event& event)
{
    const auto inside = between_marks(line, "+++");
    if (!inside)
        return false;
    std::string_view text = *inside;
    if (text.starts_with("exited with ")) {
        text.remove_prefix(12);
        event.kind = Kind::exited;
        return take_int(text, event.status);
    }
    if (text.starts_with("killed by ")) {
        event.kind = Kind::killed;
        text.remove_prefix(10);
        event.name = std::string(text.substr(0, text.find(' ')));
        return true;
    }
    return false;
}

// "name(args) = result <0.000123>" into a call event; false when it is not one.
bool read_call(std::string_view text, Event& event)
{
    std::size_t name_end = 0;
    while (name_end < text.size() && is_name_char(text[name_end]))
        ++name_end;
    if (name_end == 0 || name_end >= text.size() || text[name_end] != '(')
        return false;
    event.name = std::string(text.substr(0, name_end));
    event.family = family_of(event.name);
    std::string_view rest = text.substr(name_end + 1);
    const auto close = closing_parenthesis(rest);
    if (close == std::string_view::npos)
        return false;
    event.args = std::string(rest.substr(0, close));
    rest.remove_prefix(close + 1);
    skip_spaces(rest);
    if (!rest.starts_with("= "))
        return false;
    rest.remove_prefix(2);
    // The duration closes the line: "<0.000123>".
    if (rest.ends_with(">")) {
        const auto open = rest.rfind(" <");
        if (open != std::string_view::npos) {
            std::string_view figure = rest.substr(open + 2, rest.size() - open - 3);
            Micros duration = 0;
            if (take_seconds(figure, duration) && figure.empty()) {
                event.duration = duration;
                rest = rest.substr(0, open);
            }
        }
    }
    while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
    event.result = std::string(rest);
    return true;
}

}  // namespace

void TraceParser::feed(std::string_view line)
{
    const std::size_t order = lines_++;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view text = line;
    int pid = 0;
    if (text.starts_with("[pid ")) {
        text.remove_prefix(5);
        skip_spaces(text);
        if (!take_int(text, pid) || !text.starts_with("]")) {
            ++skipped_;
            return;
        }
        text.remove_prefix(1);
        skip_spaces(text);
    } else {
        // A leading number followed by blanks is the pid; a time stamp has a dot instead.
        std::size_t digits = 0;
        while (digits < text.size() && is_digit(text[digits]))
            ++digits;
        if (digits > 0 && digits < text.size() && text[digits] == ' ') {
            take_int(text, pid);
            skip_spaces(text);
        }
    }
    Micros at = 0;
    if (!take_seconds(text, at) || !text.starts_with(" ")) {
        ++skipped_;
        return;
    }
    skip_spaces(text);

    Event event;
    event.pid = pid;
    event.start = at;
    event.file = file_;
    event.order = order;
    event.line = std::string(text);
    if (text.starts_with("--- ")) {
        if (!read_signal(text, event)) {
            ++skipped_;
            return;
        }
        events_.push_back(std::move(event));
        return;
    }
    if (text.starts_with("+++ ")) {
        if (!read_exit(text, event)) {
            ++skipped_;
            return;
        }
        close_pending(pid, at);
        events_.push_back(std::move(event));
        return;
    }
    if (text.starts_with("<... ")) {
        // "<... read resumed>TAIL": the second half of a call this pid began earlier.
        const auto mark = text.find(" resumed>");
        const auto found = pending_.find(pid);
        if (mark == std::string_view::npos || found == pending_.end()) {
            ++skipped_;
            return;
        }
        const Pending first = std::move(found->second);
        pending_.erase(found);
        std::string joined = first.head;
        joined += text.substr(mark + 9);
        add_call(pid, first.start, joined, first.order);
        return;
    }
    if (text.ends_with(unfinished_mark)) {
        close_pending(pid, at);
        text.remove_suffix(unfinished_mark.size());
        pending_[pid] = Pending{at, std::string(text), order};
        return;
    }
    add_call(pid, at, text, order);
}

void TraceParser::add_call(int pid, Micros start, std::string_view text, std::size_t order)
{
    Event event;
    event.pid = pid;
    event.start = start;
    event.file = file_;
    event.order = order;
    if (!read_call(text, event)) {
        ++skipped_;
        return;
    }
    event.line = std::string(text);
    events_.push_back(std::move(event));
}

// A call whose process ended (or began another call) before the call returned: it is kept,
// without a result, lasting until then.
void TraceParser::close_pending(int pid, Micros at)
{
    const auto found = pending_.find(pid);
    if (found == pending_.end())
        return;
    Event event;
    event.pid = pid;
    event.start = found->second.start;
    event.duration = at - found->second.start;
    event.file = file_;
    event.order = found->second.order;
    event.resumed = false;
    event.result = "?";
    std::string_view head = found->second.head;
    const auto paren = head.find('(');
    event.name = std::string(head.substr(0, paren));
    event.family = family_of(event.name);
    if (paren != std::string_view::npos)
        event.args = std::string(head.substr(paren + 1));
    event.line = found->second.head + std::string(unfinished_mark);
    pending_.erase(found);
    events_.push_back(std::move(event));
}

std::vector<Event> TraceParser::finish()
{
    while (!pending_.empty()) {
        const auto& [pid, pending] = *pending_.begin();
        close_pending(pid, pending.start);
    }
    std::vector<Event> events = std::move(events_);
    events_.clear();
    sort_by_time(events);
    return events;
}

void sort_by_time(std::vector<Event>& events)
{
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.file != b.file)
            return a.file < b.file;
        return a.order < b.order;
    });
}

std::vector<Event> parse_trace(std::istream& in, int file)
{
    TraceParser parser(file);
    std::string line;
    while (std::getline(in, line))
        parser.feed(line);
    return parser.finish();
}

std::vector<Event> read_traces(const std::vector<std::string>& paths)
{
    std::vector<Event> all;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::ifstream in(paths[i]);
        if (!in)
            throw std::runtime_error("cannot read the trace " + paths[i]);
        auto events = parse_trace(in, static_cast<int>(i));
        all.insert(all.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    }
    sort_by_time(all);
    return all;
}

}  // namespace timeline
